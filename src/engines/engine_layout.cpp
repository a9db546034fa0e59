#include "engines/engine_layout.h"

#include <algorithm>

#include "runtime/data_dir.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::engines {
namespace fs = std::filesystem;

namespace {

bool names_program(const std::vector<std::string>& programs, std::string_view name) {
  return std::any_of(programs.begin(), programs.end(),
                     [&](const std::string& p) { return text::ascii_iequals(name, p); });
}

bool is_file_or_link(const fs::directory_entry& e) {
  std::error_code ec;
  auto st = e.symlink_status(ec);
  return !ec && (fs::is_regular_file(st) || fs::is_symlink(st));
}

// Moves `from` to `to` unless `to` exists (then the flat copy is dropped).
void move_into(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) {
    fs::remove(from, ec);
    return;
  }
  fs::rename(from, to, ec);
  if (ec) log::get("setup")->warn("could not move {} to {}: {}", from.string(), to.string(), ec.message());
}

void copy_into(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return;
  fs::copy(from, to, fs::copy_options::copy_symlinks, ec);
  if (ec) log::get("setup")->warn("could not copy {} to {}: {}", from.string(), to.string(), ec.message());
}

// Whether `folder` holds CPU backend modules ("libggml-cpu-haswell.so", ...), which ggml
// loads at run time (the release builds' shape) instead of linking them.
bool has_cpu_backend_modules(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (text::starts_with(name, "libggml-cpu-") && is_shared_library_name(name)) return true;
  }
  return false;
}

// How an engine program is asked to load: a harmless command line that still has ggml load
// its backend modules, and the sign in its output that a CPU backend came of it.
struct LoadProbe {
  std::vector<std::string> args;
  bool (*cpu_backend_loaded)(const std::string& output);
};

// Whether the program loads: the dynamic loader's refusal (exit 127 with its message) is the
// one answer that counts; a program that cannot be run at all tells nothing. Where the
// engine's folder holds CPU backend modules, one of them must load too: the release builds
// load them quietly at run time, so a module that another engine's copy replaced and that
// no longer fits leaves the program without a CPU backend, which only shows once it runs.
bool loads(const fs::path& program, const LoadProbe& probe, std::chrono::milliseconds limit) {
  platform::ProcessOptions o;
  o.env = {platform::library_path_env(program.parent_path()), {"LD_BIND_NOW", "1"}};
  o.max_output = 64 * 1024;
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), probe.args.begin(), probe.args.end());
  auto run = platform::run_process(argv, limit, o);
  if (!run) return true;
  const std::string& e = run->err;
  if (run->exit_code == 127 &&
      (e.find("error while loading shared libraries") != std::string::npos ||
       e.find("symbol lookup error") != std::string::npos || e.find("undefined symbol") != std::string::npos))
    return false;
  if (run->timed_out || run->signal != 0 || !has_cpu_backend_modules(program.parent_path())) return true;
  return probe.cpu_backend_loaded(run->out + run->err);
}

}  // namespace

bool is_shared_library_name(std::string_view name) {
  auto ends = [&](std::string_view suffix) {
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends(".so") || ends(".dll") || ends(".dylib")) return true;
  // Versioned shared objects: "libwhisper.so.1", "libggml.so.0.9.4".
  auto at = name.find(".so.");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = name.substr(at + 4);
  if (rest.empty()) return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

const std::vector<std::string>& whisper_program_names() {
  static const std::vector<std::string> names = {"whisper-cli", "whisper-cli.exe", "whisper-server",
                                                 "whisper-server.exe"};
  return names;
}

const std::vector<std::string>& llama_program_names() {
  static const std::vector<std::string> names = {"llama-server",     "llama-server.exe", "llama-cli",
                                                 "llama-cli.exe",    "llama-completion", "llama-completion.exe"};
  return names;
}

EngineOwner engine_owner(std::string_view name) {
  if (names_program(whisper_program_names(), name)) return EngineOwner::Whisper;
  if (names_program(llama_program_names(), name)) return EngineOwner::Llama;
  if (!is_shared_library_name(name)) return EngineOwner::None;
  if (text::starts_with(name, "libwhisper")) return EngineOwner::Whisper;
  if (text::starts_with(name, "libllama") || text::starts_with(name, "libmtmd")) return EngineOwner::Llama;
  return EngineOwner::Shared;
}

LayoutUpgrade upgrade_engine_layout(const fs::path& bin, std::chrono::milliseconds check_limit) {
  LayoutUpgrade out;
  std::error_code ec;
  if (!fs::is_directory(bin, ec)) return out;
  std::vector<fs::path> whisper_files, llama_files, shared_files;
  bool whisper_program = false, llama_program = false;
  for (fs::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_file_or_link(*it)) continue;
    const std::string name = it->path().filename().string();
    switch (engine_owner(name)) {
      case EngineOwner::Whisper:
        whisper_files.push_back(it->path());
        whisper_program = whisper_program || names_program(whisper_program_names(), name);
        break;
      case EngineOwner::Llama:
        llama_files.push_back(it->path());
        llama_program = llama_program || names_program(llama_program_names(), name);
        break;
      case EngineOwner::Shared:
        shared_files.push_back(it->path());
        break;
      case EngineOwner::None:
        break;
    }
  }
  if (!whisper_program && !llama_program) return out;
  auto log = log::get("setup");
  const fs::path whisper_dir = bin / runtime::kWhisperFolder;
  const fs::path llama_dir = bin / runtime::kLlamaFolder;
  for (const fs::path& dir : {whisper_dir, llama_dir}) {
    if (auto st = platform::make_private_dirs(dir); !st) {
      log->warn("could not make {}: {}", dir.string(), st.error());
      return out;
    }
  }
  for (const auto& [files, dir] : {std::pair{&whisper_files, whisper_dir}, std::pair{&llama_files, llama_dir}}) {
    for (const fs::path& f : *files) {
      move_into(f, dir / f.filename());
      out.moved.push_back(f.filename().string());
    }
  }
  // A shared library of the flat folder is the last installed engine's copy; each engine
  // gets one, and the load check below tells which of them it fits.
  for (const fs::path& f : shared_files) {
    if (whisper_program) copy_into(f, whisper_dir / f.filename());
    if (llama_program) copy_into(f, llama_dir / f.filename());
    fs::remove(f, ec);
    out.moved.push_back(f.filename().string());
  }
  log->info("moved {} engine file(s) from {} into the engines' own folders", out.moved.size(), bin.string());

  // whisper-cli loads ggml's backends before it reads its options, and ggml says which CPU
  // module it took ("load_backend: loaded CPU backend from PATH"). llama-server loads them for
  // --list-devices, which leaves the CPU device out and says nothing of a module that failed;
  // an override naming the CPU buffer type, read first, fails ("unknown buffer type") when no
  // CPU backend loaded. The override's tensor pattern matches no tensor name, and no model is
  // loaded: --list-devices ends the program.
  static const LoadProbe whisper_probe{{"-h"}, [](const std::string& out) {
                                         return out.find("loaded CPU backend from") != std::string::npos;
                                       }};
  static const LoadProbe llama_probe{{"--override-tensor", "^$=CPU", "--list-devices"}, [](const std::string& out) {
                                       return out.find("unknown buffer type") == std::string::npos;
                                     }};
  struct Check {
    bool moved;
    fs::path dir;
    const char* program;
    const LoadProbe& probe;
    const char* engine;
    const std::vector<std::string>* programs;
  };
  for (const Check& c : {Check{whisper_program, whisper_dir, "whisper-cli", whisper_probe, "whisper", &whisper_program_names()},
                         Check{llama_program, llama_dir, "llama-server", llama_probe, "llama", &llama_program_names()}}) {
    if (!c.moved || !fs::is_regular_file(c.dir / c.program, ec)) continue;
    if (loads(c.dir / c.program, c.probe, check_limit)) continue;
    for (const std::string& p : *c.programs) fs::remove(c.dir / p, ec);
    out.broken.push_back(c.engine);
    log->warn("the {} engine cannot load its libraries (another engine's copies had replaced them); "
              "it is installed again on its next setup",
              c.engine);
  }
  return out;
}

LayoutUpgrade upgrade_engine_layout() {
  auto base = platform::appdata_dir();
  if (!base) return {};
  return upgrade_engine_layout(*base / runtime::kAppIdentifier / "bin");
}

}  // namespace vorda::engines
