/*
 * Runs one developer subcommand picked by name. Registration objects in the tool sources add their
 * name, usage text and function to a shared table before main starts, and main searches that table
 * with argv[1]. Leading service options are consumed first, because they must be in force before
 * the subcommand runs and must not be mistaken for its name. The remaining functions read standard
 * input whole and strip port or machine options from an argument list, applying them to
 * process-wide settings.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devtools/devtools.h"
#include "engines/local_servers.h"
#include "integrations/service_http.h"
#include "pipeline/pipeline_start.h"
#include "platform/allocator.h"
#include "platform/machine.h"
#include "platform/process_end.h"

namespace vorda::dev {
namespace {

struct Entry {
  const char* name;
  const char* usage;
  Run run;
};

// A function-local static is built on first use, so a Registration in another source file can add
// to it during static initialization, whatever order the files are initialized in. That order also
// decides the order of the usage list.
std::vector<Entry>& table() {
  static std::vector<Entry> t;
  return t;
}

}  // namespace

Registration::Registration(const char* name, const char* usage, Run run) { table().push_back({name, usage, run}); }

std::string read_stdin() {
  return std::string{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

// Removes each option with its value once it is applied, so the caller sees only its own
// arguments. False means a missing or bad value; an option handled earlier stays applied and
// removed by then.
bool take_port_options(std::vector<std::string>& args) {
  for (const char* option : {"--embed-port", "--chat-port"}) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] != option) continue;
      if (i + 1 >= args.size()) return false;
      char* end = nullptr;
      const long port = std::strtol(args[i + 1].c_str(), &end, 10);
      // The whole value must be a number: "80x" stops at the x and is refused, as are 0 and 65536.
      if (!end || *end || port <= 0 || port > 65535) return false;
      // Starts from the current tuning so that setting one port keeps the other.
      auto t = vorda::engines::local_server_tuning();
      (std::string_view(option) == "--embed-port" ? t.embed_port : t.chat_port) = static_cast<std::uint16_t>(port);
      vorda::engines::set_local_server_tuning(t);
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      break;
    }
  }
  return true;
}

// True also when the option is absent; then the machine in force is left alone. Only the first
// occurrence is taken out.
bool take_machine_option(std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--machine") continue;
    if (i + 1 >= args.size()) return false;
    std::ifstream in(args[i + 1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", args[i + 1].c_str());
      return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto figures = vorda::platform::machine_figures_from_json(text);
    if (!figures) {
      std::fprintf(stderr, "machine profile: %s\n", figures.error().c_str());
      return false;
    }
    vorda::platform::set_machine(std::make_shared<vorda::platform::FixedMachine>(*figures));
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    return true;
  }
  return true;
}

}  // namespace vorda::dev

int main(int argc, char** argv) {
  using namespace vorda::dev;
  vorda::platform::keep_freed_memory();
  // Options before the subcommand: `--service scheduling=URL` points the scheduling
  // service (calendar feed, MCP endpoint, notes door) at another origin and `--cacert FILE`
  // makes the integrations trust that file's certificates (tests with their own peers).
  {
    std::string scheduling;
    std::string cacert;
    int i = 1;
    while (i + 1 < argc && (std::strcmp(argv[i], "--service") == 0 || std::strcmp(argv[i], "--cacert") == 0)) {
      const std::string value = argv[i + 1];
      if (std::strcmp(argv[i], "--cacert") == 0) {
        cacert = value;
      } else if (value.rfind("scheduling=", 0) == 0) {
        scheduling = value.substr(11);
      } else {
        std::fprintf(stderr, "vorda-dev: unknown service %s\n", value.c_str());
        return 2;
      }
      i += 2;
    }
    if (i > 1) {
      vorda::integrations::set_service_overrides(scheduling, cacert);
      // Moves the program name to just before the subcommand. With `vorda-dev --cacert F seed x`,
      // i is 3, so argv advances by 2, argc drops from 5 to 3 and argv[1] is "seed".
      argv[i - 1] = argv[0];
      argv += i - 1;
      argc -= i - 1;
    }
  }
  if (argc >= 2) {
    for (const auto& e : table()) {
      if (std::strcmp(argv[1], e.name) == 0) {
        const int code = e.run(Args(argv + 2, static_cast<std::size_t>(argc - 2)));
        // The pipeline's workers (started by serve, say) leave first; the statics are never
        // torn down, as other jobs may still run (platform/process_end.h).
        vorda::pipeline::stop_pipeline();
        vorda::platform::end_process(code);
      }
    }
    if (std::strcmp(argv[1], "help") != 0) std::fprintf(stderr, "vorda-dev: unknown subcommand %s\n", argv[1]);
  }
  std::fprintf(stderr, "usage: vorda-dev SUBCOMMAND ...\n");
  for (const auto& e : table()) std::fprintf(stderr, "  vorda-dev %s\n", e.usage);
  return 2;
}
