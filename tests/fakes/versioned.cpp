// A stand-in for an installed program in the updater tests: prints the text of
// `version.txt` beside its own file and its arguments. With `--wait FILE` it prints, makes
// FILE.started (so the test knows it runs), waits until FILE exists, and prints again, so a
// test can change the install while it runs.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

std::string own_version() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::ifstream in(self.parent_path() / "version.txt");
  std::stringstream s;
  s << in.rdbuf();
  std::string v = s.str();
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  std::cout << own_version() << args << std::endl;
  if (argc == 3 && std::string(argv[1]) == "--wait") {
    std::ofstream(std::string(argv[2]) + ".started").flush();
    for (int i = 0; i < 3000 && !fs::exists(argv[2]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::cout << own_version() << std::endl;
  }
  return 0;
}
