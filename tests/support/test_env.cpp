/*
 * Gives the test process a private folder tree and points its environment there before `main`
 * starts. Initializing `kInitialized` calls `holder()`, whose static `RootHolder` builds the tree
 * through `make_root` and deletes it at normal exit. The other helpers hand out paths, mostly
 * below that root, or read and write whole files, and `main` then runs the GoogleTest suite.
 */
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vorda::testing {
namespace {

fs::path make_root() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorda-test-XXXXXX";
  // `mkdtemp` replaces the X's inside `tmpl` itself, so the root's name is read from it only
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  fs::path root = tmpl;
  for (const char* sub : {"home", "appdata", "xdg-data", "xdg-config", "xdg-cache", "xdg-state", "xdg-runtime", "tmp"}) {
    fs::create_directories(root / sub);
  }
  // Exactly 0700, whatever the umask: the XDG rules want a runtime folder only its owner can
  // enter.
  fs::permissions(root / "xdg-runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("APPDATA", (root / "appdata").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "xdg-config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "xdg-cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (root / "xdg-state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "xdg-runtime").c_str(), 1);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  // Left set, these would still lead to the real user's folders, display or session bus.
  unsetenv("XDG_DOWNLOAD_DIR");
  unsetenv("USERPROFILE");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("AT_SPI_BUS_ADDRESS");
  return root;
}

struct RootHolder {
  fs::path root = make_root();
  ~RootHolder() {
    // The `error_code` overload reports a failed removal without throwing, which in a destructor
    // would end the process.
    std::error_code ec;
    if (!std::getenv("VORDA_KEEP_TEST_DIRS")) fs::remove_all(root, ec);
  }
};

// Built on the first call, so it also works from another file's static initializer.
RootHolder& holder() {
  static RootHolder h;
  return h;
}

// Made before any test runs, so every test sees the sandboxed environment.
[[maybe_unused]] const bool kInitialized = (holder(), true);

}  // namespace

const fs::path& process_root() { return holder().root; }

fs::path fresh_dir(const std::string& hint) {
  static std::atomic<int> counter{0};
  // The counter keeps equal hints apart: two calls with "t" might give `t-0` and `t-1`.
  fs::path dir = process_root() / "dirs" / (hint + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  return dir;
}

fs::path source_dir() { return VORDA_SOURCE_DIR; }
fs::path binary_dir() { return VORDA_BINARY_DIR; }

void write_file(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vorda::testing

// A test program of the sanitizer tree run by hand behaves as under make asan-tests: every
// undefined-behaviour report ends it, bar the suppressed ones (unused in the other trees).
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:suppressions=" VORDA_SOURCE_DIR "/tests/support/ubsan.supp";
}

int main(int argc, char** argv) {
  vorda::testing::process_root();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
