/*
 * Picks the start mode and carries the desktop start to the point where the loaded module takes
 * over. run_desktop ends leftover servers first, then finds, opens and enters the module; a step
 * that fails there returns 1 with its own line on standard error. The context builder works apart
 * from that and exits the process itself when it fails.
 */
#include "app/start_modes.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "engines/local_ai.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/data_dir.h"
#include "util/log.h"

namespace vorda::app {

bool wants_mcp_mode(std::span<char* const> argv) {
  for (char* a : argv) {
    // A null entry is skipped, as strcmp must not be given one.
    if (a && std::strcmp(a, "--mcp") == 0) return true;
  }
  return false;
}

void kill_llama_servers() {
  auto base = platform::appdata_dir();
  if (!base) return;
  int ended = platform::end_processes_in(*base / runtime::kAppIdentifier / "bin", "llama-server");
  if (ended > 0) log::get("app_lib")->info("ended {} stale llama-server process(es)", ended);
}

int run_desktop(int argc, char** argv) {
  kill_llama_servers();
  engines::disable_webview_gpu_without_nvidia();
  const std::filesystem::path exe = platform::current_exe();
  // When the executable's own path is unknown, the module is looked for in the current directory.
  const std::filesystem::path module = (exe.empty() ? std::filesystem::path(".") : exe.parent_path()) / kDesktopModuleFile;
  std::error_code ec;
  if (!std::filesystem::exists(module, ec)) {
    std::fprintf(stderr, "vorda: the desktop module %s is missing; this build has no desktop window\n",
                 module.c_str());
    return 1;
  }
  // RTLD_NOW resolves the module's functions here, so an unresolved one fails this call with a
  // message instead of ending the program at its first use.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "vorda: cannot load the desktop module: %s\n", ::dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<DesktopEntry>(::dlsym(handle, kDesktopEntryName));
  if (!entry) {
    std::fprintf(stderr, "vorda: the desktop module %s has no entry %s\n", module.c_str(), kDesktopEntryName);
    return 1;
  }
  // The module stays loaded until the process ends: its threads may outlive the entry.
  return entry(argc, argv);
}

namespace {

struct ContextJob {
  const std::function<void()>* build;
  std::string failure;
  bool failed = false;
};

// An exception that left a thread's start function would end the process at once, so it is turned
// into fields for the joining thread. One not derived from std::exception leaves `failure` empty.
void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    (*job->build)();
  } catch (const std::exception& e) {
    job->failed = true;
    job->failure = e.what();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

void build_on_context_thread(const std::function<void()>& build) {
  ContextJob job{&build, {}, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  // `job` lives on this stack and is written by the thread, so it may be read, or go away, only
  // after this join.
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fprintf(stderr, "the generated application context failed during creation%s%s\n",
                 job.failure.empty() ? "" : ": ", job.failure.c_str());
    std::exit(101);
  }
}

}  // namespace vorda::app
