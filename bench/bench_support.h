// Set-up pieces the benchmarks share.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vorda::bench {

// The r-th word of a vocabulary made of syllables: distinct for every r, pronounceable.
inline std::string syllable_word(std::size_t r) {
  static const char* syllables[] = {"ka", "lo", "mi", "ren", "ta", "vo", "sel", "dur", "pa", "no",
                                    "fi", "gar", "bel", "tu", "ron", "se", "ma", "qui", "der", "lin"};
  std::string w;
  do {
    w += syllables[r % std::size(syllables)];
    r /= std::size(syllables);
  } while (r > 0);
  return w;
}

// `count` directions of unit length in `dims` dimensions, each element drawn from a normal law.
inline std::vector<std::vector<float>> unit_directions(std::mt19937& rng, std::size_t count, std::size_t dims) {
  std::vector<std::vector<float>> out(count, std::vector<float>(dims));
  std::normal_distribution<float> unit(0.0f, 1.0f);
  for (auto& t : out) {
    float norm = 0;
    for (auto& x : t) {
      x = unit(rng);
      norm += x * x;
    }
    for (auto& x : t) x /= std::sqrt(norm);
  }
  return out;
}

struct ProgramRun {
  double first_answer_seconds = 0;  // from the start to the first line on standard output
  double peak_mb = 0;               // the largest resident size the program reached by its last answer
  // The two parts of the resident size, their largest values seen while waiting for the
  // answers (read every few milliseconds, so a peak shorter than that may be missed): the
  // program's own memory (heap, stacks: RssAnon) and the pages of files it has mapped, the
  // database's through SQLite's memory map among them (RssFile), which the kernel can take
  // back whenever it needs the room.
  double peak_anon_mb = 0;
  double peak_file_mb = 0;
  std::string out;  // the first 4 KiB of standard output
};

// The resident sizes of process `pid` in MiB by the keys of /proc/PID/status ("VmHWM",
// "RssAnon", "RssFile"); 0 for a key not found.
inline void read_memory_status(pid_t pid, double& hwm, double& anon, double& file) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  auto value = [](const std::string& line, std::size_t at) { return std::stod(line.substr(at)) / 1024.0; };
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) hwm = value(line, 6);
    if (line.rfind("RssAnon:", 0) == 0) anon = value(line, 8);
    if (line.rfind("RssFile:", 0) == 0) file = value(line, 8);
  }
}

// Starts the program with APPDATA set to `appdata`, standard error to /dev/null and pipes on
// its standard input and output, whose other ends it hands back: `to_input` (written to) and
// `from_output` (read from). Its process id.
inline pid_t spawn_piped(const std::vector<std::string>& argv, const std::filesystem::path& appdata, int& to_input,
                         int& from_output) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("APPDATA=", 0) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("APPDATA=" + appdata.string());
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  to_input = in[1];
  from_output = out[0];
  return pid;
}

// Starts the program with APPDATA set to `appdata` (standard error to /dev/null), writes
// `input`, waits for `answers` lines on standard output, closes its input, waits for it to end.
inline ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& appdata,
                              const std::string& input, std::size_t answers) {
  int in[2], out[2];
  ProgramRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn_piped(argv, appdata, in[1], out[0]);
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) throw std::runtime_error("write");
  char buf[65536];
  std::size_t lines = 0;
  const auto give_up = start + std::chrono::minutes(10);
  auto sample = [&] {
    double hwm = 0, anon = 0, file = 0;
    read_memory_status(pid, hwm, anon, file);
    run.peak_mb = std::max(run.peak_mb, hwm);
    run.peak_anon_mb = std::max(run.peak_anon_mb, anon);
    run.peak_file_mb = std::max(run.peak_file_mb, file);
  };
  while (lines < answers) {
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 5);
    sample();
    if (ready == 0 && std::chrono::steady_clock::now() < give_up) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t k = 0; k < n; ++k) {
      if (buf[k] == '\n' && ++lines == 1)
        run.first_answer_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (run.out.size() < 4096) run.out.append(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 4096)));
  }
  // The program's own peak (VmHWM of its memory after exec; the child's ru_maxrss would
  // count this process's memory, which a spawned child shares until it execs), also as last
  // seen while it ran: a program that has already ended shows no sizes.
  {
    double hwm = 0, anon = 0, file = 0;
    read_memory_status(pid, hwm, anon, file);
    run.peak_mb = std::max(run.peak_mb, hwm);
    run.peak_anon_mb = std::max(run.peak_anon_mb, anon);
    run.peak_file_mb = std::max(run.peak_file_mb, file);
  }
  ::close(in[1]);
  while (::read(out[0], buf, sizeof buf) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (lines < answers) throw std::runtime_error(argv[0] + " gave " + std::to_string(lines) + " answer line(s)");
  return run;
}

// A one-byte stand-in file at `p`, its folders made.
// The median of `pairs` ratios first() / second(), the two run in turn each time, so that a
// busy moment of the machine weighs on both sides of a ratio alike.
template <class First, class Second>
double median_ratio_in_turn(int pairs, First first, Second second) {
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    const double a = first();
    ratios.push_back(a / second());
  }
  std::nth_element(ratios.begin(), ratios.begin() + pairs / 2, ratios.end());
  return ratios[static_cast<std::size_t>(pairs / 2)];
}

inline void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

}  // namespace vorda::bench
