/*
 * Runs a pulseaudio daemon as a child process and drives it with the command-line tools. The
 * constructor changes this process's environment before it spawns anything, so the daemon, the
 * tools and the code under test share one runtime folder; the old values are not put back. It then
 * waits until the daemon answers and opens the microphone's FIFO for writing. The destructor ends
 * background tools first, then closes the FIFO, then ends the daemon they were using.
 */
#include "support/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/test_env.h"
#include "support/x_display.h"

namespace fs = std::filesystem;

namespace vorda::testing {

std::string pulse_daemon_missing() {
  if (!on_path("pulseaudio")) return "pulseaudio is not installed (scripts/setup installs the pulseaudio package)";
  if (!on_path("pactl") || !on_path("paplay")) {
    return "pulseaudio-utils is not installed (scripts/setup installs the pulseaudio-utils package)";
  }
  return {};
}

namespace {

// Starts argv as a child with its error output appended to err_file, and returns without waiting;
// the caller has to reap the pid. A program that cannot be executed shows up as exit status 127.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& err_file) {
  pid_t pid = ::fork();
  if (pid == 0) {
    detach_from_test();
    if (!err_file.empty()) {
      int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Asks with SIGTERM and polls for up to 250 x 20 ms, about 5 seconds, before SIGKILL. Either way
// the child is reaped, so none is left as a zombie. The check for pid <= 0 matters because kill()
// would take 0 or -1 as a whole group of processes.
void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

PulseDaemon::PulseDaemon(PulseDaemonOptions options) {
  folder_ = fresh_dir("pulse");
  // A runtime folder has to belong to its user alone, so access for others is taken away before
  // the daemon uses it.
  fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
  fifo_ = folder_ / "mic.fifo";
  ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  ::unsetenv("PULSE_SERVER");
  ::unsetenv("PULSE_RUNTIME_PATH");
  ::unsetenv("PULSE_SINK");
  ::unsetenv("PULSE_SOURCE");

  // With -n the default startup script is skipped, so only the modules listed here are loaded.
  // Without daemonizing, the daemon stays this process's direct child, which waitpid() and kill()
  // depend on; the idle time of -1 keeps it up while no client is connected.
  std::vector<std::string> argv{"pulseaudio",       "-n",
                                "--daemonize=no",   "--use-pid-file=no",
                                "--exit-idle-time=-1", "--system=no",
                                "--high-priority=no", "--realtime=no",
                                "--disable-shm=yes", "-L",
                                "module-native-protocol-unix auth-anonymous=1"};
  if (options.speakers) {
    argv.insert(argv.end(), {"-L", "module-null-sink sink_name=speakers rate=48000 channels=2"});
  }
  if (options.microphone) {
    argv.insert(argv.end(), {"-L", "module-pipe-source source_name=testmic file=" + fifo_.string() +
                                       " format=s16le rate=48000 channels=2"
                                       " source_properties='device.description=\"Test Microphone\"'"});
  }
  pid_ = spawn(argv, folder_ / "daemon.log");
  const fs::path socket = folder_ / "pulse" / "native";
  // Up, or ended (its log says why); a loaded machine starts it late.
  bool ended = false;
  // The socket file can exist before the daemon answers, so pactl has to succeed as well. It is
  // run only once the socket is there.
  ready_ = wait_until([&] {
    ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    return ended || (fs::exists(socket) && run_tool({"pactl", "info"}) == 0);
  }) && !ended;
  if (ended) {
    // The wait above has already reaped the child, and its pid may be given to another process; -1
    // keeps the destructor from signalling it.
    pid_ = -1;
    return;
  }
  if (ready_ && options.microphone) {
    // The daemon reads the FIFO for as long as it runs; this end stays open until then.
    fifo_fd_ = ::open(fifo_.c_str(), O_WRONLY);
    if (fifo_fd_ < 0) ready_ = false;
  }
}

PulseDaemon::~PulseDaemon() {
  for (pid_t t : tools_) end(t);
  if (fifo_fd_ >= 0) ::close(fifo_fd_);
  end(pid_);
}

std::string PulseDaemon::log() const {
  std::ifstream in(folder_ / "daemon.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.empty() ? "the daemon wrote nothing" : text;
}

bool PulseDaemon::feed_microphone(const std::vector<std::int16_t>& frames) {
  if (fifo_fd_ < 0) return false;
  const char* p = reinterpret_cast<const char*>(frames.data());
  std::size_t left = frames.size() * sizeof(std::int16_t);
  // A pipe may take only part of the data, so the rest is offered again until everything is
  // written or a write fails.
  while (left > 0) {
    const ssize_t n = ::write(fifo_fd_, p, left);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

int PulseDaemon::run_tool(const std::vector<std::string>& argv) const {
  pid_t pid = spawn(argv, folder_ / "tools.log");
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A tool killed by a signal is reported as a shell would: SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t PulseDaemon::start_tool(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, folder_ / "tools.log");
  tools_.push_back(pid);
  return pid;
}

void write_constant_wav(const fs::path& path, double secs, std::int16_t value) {
  // A fraction of a frame is dropped. One second gives 48000 frames of 4 bytes (two channels of 2
  // bytes), so 192000 bytes of data.
  const auto frames = static_cast<std::uint32_t>(secs * 48000);
  const std::uint32_t data = frames * 4;
  std::string out;
  // WAV numbers are little-endian; shifting out the lowest byte first gives that order on any
  // host.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "RIFF";
  // Counts what follows this field: 36 bytes of remaining header plus the data, 192036 for one
  // second.
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  // Format 1 is uncompressed PCM; then come channels, frames per second, bytes per second, bytes
  // per frame and bits per sample.
  u16(1);
  u16(2);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(16);
  out += "data";
  u32(data);
  for (std::uint32_t i = 0; i < frames * 2; ++i) u16(static_cast<std::uint16_t>(value));
  write_file(path, out);
}

}  // namespace vorda::testing
