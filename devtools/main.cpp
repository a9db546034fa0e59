#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "devtools/devtools.h"

namespace vorda::dev {
namespace {

struct Entry {
  const char* name;
  const char* usage;
  Run run;
};

std::vector<Entry>& table() {
  static std::vector<Entry> t;
  return t;
}

}  // namespace

Registration::Registration(const char* name, const char* usage, Run run) { table().push_back({name, usage, run}); }

std::string read_stdin() {
  return std::string{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

}  // namespace vorda::dev

int main(int argc, char** argv) {
  using namespace vorda::dev;
  if (argc >= 2) {
    for (const auto& e : table()) {
      if (std::strcmp(argv[1], e.name) == 0) return e.run(Args(argv + 2, static_cast<std::size_t>(argc - 2)));
    }
    if (std::strcmp(argv[1], "help") != 0) std::fprintf(stderr, "vorda-dev: unknown subcommand %s\n", argv[1]);
  }
  std::fprintf(stderr, "usage: vorda-dev SUBCOMMAND ...\n");
  for (const auto& e : table()) std::fprintf(stderr, "  vorda-dev %s\n", e.usage);
  return 2;
}
