/*
 * Starts child processes, collects their output, and finds and ends processes whose program lies
 * in a given folder. Every start goes through fork_exec, which returns only once the child has
 * executed its program or reported why it could not. ChildProcess::start sends children that must
 * die with this process through the Spawner thread, while run_process forks on the calling thread
 * and stays until the child is reaped. The search for stale processes reads /proc and checks each
 * process again just before signalling it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace vorda::platform {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Owns one descriptor and closes it on destruction; -1 means none. Declaring the moves removes the
// copies, so a descriptor cannot be closed twice through two owners.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The environment of the child: ours with `set` applied.
std::vector<std::string> child_env(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::string_view key = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& [k, v] : set) replaced = replaced || key == k;
    // Replaced variables are left out rather than overridden by a later entry, because a child
    // that finds a duplicate may read the first. With FOO=1 inherited and FOO=2 in `set`, only
    // FOO=2 is passed on.
    if (!replaced) out.emplace_back(kv);
  }
  for (const auto& [k, v] : set) out.push_back(k + "=" + v);
  return out;
}

// Forks and execs; `out_fd`/`err_fd` become the child's standard output and error.
Result<pid_t> fork_exec(const std::vector<std::string>& argv, const ProcessOptions& options, int out_fd, int err_fd) {
  if (argv.empty() || argv[0].empty()) return err("no program given");
  // All allocation happens before the fork: in the child, another thread's lock on the heap could
  // stay held forever. The pointers refer to `argv` and `env_strings`, which must not change until
  // the exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings = child_env(options.env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = options.working_dir.string();

  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.fd < 0) return err(errno_text(errno));
  // This pipe tells a failed start from a good one. A successful exec closes the child's write
  // end, so the parent reads end of file; a failure sends the errno instead.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return err(errno_text(errno));
  Fd report_r(report[0]), report_w(report[1]);
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return err(errno_text(errno));
  if (pid == 0) {
    // The child: only async-signal-safe calls from here on.
    if (options.end_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have died before the line above took hold: then nobody waits for us.
      if (::getppid() != parent) ::_exit(127);
    }
    // Despite its name the set is empty: nothing stays blocked. A blocked signal mask would
    // otherwise survive the exec.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    // Ignored signals stay ignored across an exec, so these are put back to their defaults.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    int fail = 0;
    if (::dup2(null_in.fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) fail = errno;
    // The folder changes before the exec, so a relative program path with a slash is resolved
    // against the working folder given.
    if (!fail && !cwd.empty() && ::chdir(cwd.c_str()) != 0) fail = errno;
    // Ten steps below the caller (at most 19): a caller that already runs lowered is never
    // raised back, as setting the absolute value would for a privileged one.
    if (!fail && options.lower_priority) {
      // -1 is a valid priority, so errno has to be cleared first to recognise an error. A caller
      // at 0 puts the child at 10, one at 12 puts it at 19. A failure here does not stop the
      // start.
      errno = 0;
      const int mine = ::getpriority(PRIO_PROCESS, 0);
      if (errno == 0) ::setpriority(PRIO_PROCESS, 0, mine + 10 > 19 ? 19 : mine + 10);
    }
    if (!fail) {
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      // A bare name is searched for in this process's PATH; a PATH in the child's new environment
      // does not affect that search.
      if (std::strchr(args[0], '/'))
        ::execve(args[0], args.data(), envp.data());
      else
        ::execvpe(args[0], args.data(), envp.data());
      // Reached only when the exec failed, since a successful one does not return.
      fail = errno;
    }
    [[maybe_unused]] auto n = ::write(report_w.fd, &fail, sizeof fail);
    ::_exit(127);
  }
  // The parent's own copy of the write end must go, or the read below would never see end of file.
  report_w.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_r.fd, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_errno) {
    // A child that failed to start is reaped here, as its pid is never handed to the caller.
    int st;
    ::waitpid(pid, &st, 0);
    return err(argv[0] + ": " + errno_text(child_errno));
  }
  return pid;
}

// The thread that forks the long-lived children: a child's parent-death signal follows the
// thread that forked it, so that thread must live as long as the process. It is never
// stopped; the process's end ends it (and with it, by that signal, every child it forked).
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* s = new Spawner();  // never destroyed: its thread runs until the process ends
    return *s;
  }
  // Hands the job to the thread and blocks until it has a result. The task can live on this stack
  // because the function does not return before the thread has filled it in.
  Result<pid_t> run(const std::function<Result<pid_t>()>& job) {
    struct Task {
      const std::function<Result<pid_t>()>* job;
      std::optional<Result<pid_t>> result;
    } task{&job, std::nullopt};
    std::unique_lock lock(mu_);
    queue_.push_back([&task] { task.result.emplace((*task.job)()); });
    // Callers and the thread share one condition variable, so everyone is woken and each checks
    // its own condition.
    cv_.notify_all();
    cv_.wait(lock, [&] { return task.result.has_value(); });
    return std::move(*task.result);
  }

 private:
  Spawner() {
    std::thread([this] {
      std::unique_lock lock(mu_);
      for (;;) {
        cv_.wait(lock, [&] { return !queue_.empty(); });
        auto job = std::move(queue_.front());
        queue_.pop_front();
        // Runs with the mutex held, so jobs go one at a time and a job must not call run() itself:
        // that would deadlock.
        job();
        cv_.notify_all();
      }
    }).detach();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // The shell's convention: a child killed by signal 9 gives 137. A program may also exit with 137
  // itself, which is why ChildProcess keeps the signal apart.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Compares whole components, so "/a/bc" is not within "/a/b". `folder` must come without a
// trailing separator, as the canonical paths passed here do.
bool within(const fs::path& p, const fs::path& folder) {
  auto f = folder.begin(), pe = p.begin();
  for (; f != folder.end(); ++f, ++pe) {
    if (pe == p.end() || *f != *pe) return false;
  }
  return true;
}

// A file of /proc/<pid>/, read whole; nothing when it cannot be opened or read. The process may
// end between the open and the read, which then fails with ESRCH: a stream would throw there.
std::optional<std::string> read_proc_file(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  // Files in /proc do not announce their size, so reading goes on until a read returns 0.
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<uid_t> real_uid(pid_t pid) {
  auto status = read_proc_file(pid, "status");
  if (!status) return std::nullopt;
  std::istringstream in(*status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      // The line lists several ids; the first is the real one.
      std::istringstream ss(line.substr(4));
      long uid;
      if (ss >> uid) return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

std::optional<pid_t> parent_pid(pid_t pid) {
  auto read = read_proc_file(pid, "stat");
  if (!read) return std::nullopt;
  const std::string& stat = *read;
  std::size_t close = stat.rfind(')');  // the name may hold spaces and parentheses
  if (close == std::string::npos) return std::nullopt;
  // For "42 (a) b) S 7" the last parenthesis ends the name, leaving the state "S" and the parent
  // 7.
  std::istringstream ss(stat.substr(close + 1));
  char state;
  long ppid;
  if (!(ss >> state >> ppid)) return std::nullopt;
  return static_cast<pid_t>(ppid);
}

std::optional<fs::path> exe_of(pid_t pid) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string s = exe.string();
  // The kernel adds this suffix when the program file has been removed. Cutting it off lets a
  // process whose file was deleted or replaced still match its old path.
  const std::string deleted = " (deleted)";
  if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0) {
    s.resize(s.size() - deleted.size());
  }
  return fs::path(s);
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only the folders named by digits alone are processes. The result is a snapshot: any of them
    // may have ended by the time it is used.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

bool is_match(pid_t pid, const fs::path& folder, std::string_view name) {
  // An unreadable uid compares unequal to ours, so a process that cannot be identified never
  // matches. This process itself is excluded too.
  if (pid == ::getpid() || real_uid(pid) != ::getuid()) return false;
  auto exe = exe_of(pid);
  return exe && exe->filename() == name && within(*exe, folder);
}

}  // namespace

std::pair<std::string, std::string> library_path_env(const fs::path& folder) {
  const char* now = std::getenv("LD_LIBRARY_PATH");
  std::string value = now ? now : "";
  // An empty element would stand for the child's working folder: only a real folder is added.
  std::error_code ec;
  const fs::path dir = folder.empty() ? fs::path() : fs::absolute(folder, ec);
  // The folder goes in front, so its libraries are found before the inherited ones: "/opt/x" and
  // "/usr/lib" give "/opt/x:/usr/lib".
  if (!dir.empty() && !ec) value = value.empty() ? dir.string() : dir.string() + ":" + value;
  return {"LD_LIBRARY_PATH", value};
}

// ---- ChildProcess ----

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const ProcessOptions& options) {
  // Appending keeps what earlier runs wrote, and a new file is readable by its owner only. Output
  // and errors share this descriptor, so they land in one file in the order written.
  Fd out(::open(options.output_file.empty() ? "/dev/null" : options.output_file.c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (out.fd < 0) return err(errno_text(errno));
  // The captured references stay valid because run() blocks until the fork is done.
  auto pid = options.end_with_parent
                 ? Spawner::get().run([&] { return fork_exec(argv, options, out.fd, out.fd); })
                 : fork_exec(argv, options, out.fd, out.fd);
  if (!pid) return std::move(pid).take_error();
  return ChildProcess(*pid);
}

bool ChildProcess::running() {
  // Once reaped, the pid may belong to another process, so the stored status answers and the pid
  // is not asked about again.
  if (status_) return false;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decode_status(st);
    signal_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return false;
  }
  return r == 0;
}

int ChildProcess::wait() {
  if (status_) return *status_;
  int st;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  // When there is no child left to wait for, the status is recorded as -1, so later calls return
  // at once.
  status_ = r == pid_ ? decode_status(st) : -1;
  signal_ = r == pid_ && WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  return *status_;
}

int ChildProcess::kill_and_wait() {
  // A child that has ended but is not yet reaped still holds its pid, so the signal cannot reach a
  // stranger.
  if (!status_) ::kill(pid_, SIGKILL);
  return wait();
}

// ---- run_process ----

Result<RunOutput> run_process(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                              const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return err(errno_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return err(errno_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
  auto pid = fork_exec(argv, options, out_w.fd, err_w.fd);
  if (!pid) return std::move(pid).take_error();
  // While the parent holds the write ends, the pipes would never report end of file, even after
  // the child has gone.
  out_w.reset();
  err_w.reset();

  RunOutput result;
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + time_limit;
  bool killed = false;
  char buf[65536];
  // Both pipes are served in one loop: reading one to its end first could leave the child stuck on
  // the other once that is full.
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    auto now = Clock::now();
    if (!killed && now >= deadline) {
      ::kill(*pid, SIGKILL);
      killed = true;
      result.timed_out = true;
      deadline = now + std::chrono::seconds(1);  // a last moment to drain what is buffered
    } else if (killed && now >= deadline) {
      // Only the child itself was killed, so a process it started may still hold the write ends;
      // without this exit the loop would wait for that one.
      break;  // a grandchild keeps the pipes open
    }
    pollfd fds[2];
    int n = 0;
    for (Fd* f : {&out_r, &err_r}) {
      if (f->fd >= 0) fds[n++] = pollfd{f->fd, POLLIN, 0};
    }
    // The cast rounds down, so the added millisecond avoids a run of zero waits just before the
    // deadline.
    int wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // `revents` starts at 0, so after an interrupted poll nothing here looks ready.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Fd& f = fds[i].fd == out_r.fd ? out_r : err_r;
      std::string& sink = &f == &out_r ? result.out : result.err;
      ssize_t got = ::read(f.fd, buf, sizeof buf);
      if (got > 0) {
        std::size_t take = static_cast<std::size_t>(got);
        // The limit holds for each stream separately, and 0 means none. With a limit of 100 and 90
        // bytes kept, 10 of 50 new bytes are taken. Reading goes on past the limit and drops the
        // rest, so the child does not block on a full pipe.
        if (options.max_output > 0) take = std::min(take, options.max_output - std::min(options.max_output, sink.size()));
        sink.append(buf, take);
      }
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        f.reset();
    }
  }
  int st = 0;
  pid_t w;
  do {
    w = ::waitpid(*pid, &st, 0);
  } while (w < 0 && errno == EINTR);
  if (WIFEXITED(st)) result.exit_code = WEXITSTATUS(st);
  // A child ended by a signal has no exit code, so only the signal is filled in.
  if (WIFSIGNALED(st)) result.signal = WTERMSIG(st);
  return result;
}

// ---- stale processes ----

std::vector<pid_t> find_processes_in(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  // The exe links in /proc hold resolved paths, so the folder must have its symbolic links
  // resolved as well. A folder that does not exist gives an empty result.
  fs::path canon = fs::canonical(folder, ec);
  if (ec) return {};
  std::vector<pid_t> out;
  for (pid_t pid : all_pids()) {
    if (is_match(pid, canon, name)) out.push_back(pid);
  }
  return out;
}

int end_processes_in(const fs::path& folder, std::string_view name, std::chrono::milliseconds wait_limit) {
  std::error_code ec;
  fs::path canon = fs::canonical(folder, ec);
  if (ec) return 0;
  const std::vector<pid_t> pids = all_pids();
  std::set<pid_t> roots;
  for (pid_t pid : pids) {
    if (is_match(pid, canon, name)) roots.insert(pid);
  }
  if (roots.empty()) return 0;
  // The descendants of the matches (this user's only), as `taskkill /T` ends the tree.
  std::multimap<pid_t, pid_t> children;
  for (pid_t pid : pids) {
    if (auto pp = parent_pid(pid)) children.emplace(*pp, pid);
  }
  // The list grows while it is walked, which adds children, then grandchildren, and so on; hence
  // the index, as push_back may invalidate iterators. A child of another user is left out, and its
  // own children are not reached through it.
  std::vector<pid_t> targets(roots.begin(), roots.end());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto [a, b] = children.equal_range(targets[i]);
    for (auto it = a; it != b; ++it) {
      if (it->second != ::getpid() && real_uid(it->second) == ::getuid()) targets.push_back(it->second);
    }
  }

  std::vector<Fd> handles;
  int signalled = 0;
  for (pid_t pid : targets) {
    // A pidfd pins the process, so a reused pid is never signalled by mistake.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool root = roots.count(pid) > 0;
    // ESRCH means the process has already ended. On other failures, such as a kernel without
    // pidfds, a plain kill is used after the same check, and that process is not waited for below.
    if (pidfd.fd < 0) {
      if (errno == ESRCH) continue;
      if (root ? is_match(pid, canon, name) : real_uid(pid) == ::getuid()) signalled += ::kill(pid, SIGKILL) == 0;
      continue;
    }
    // The pid may have changed hands since the scan, so the check is repeated now that the pidfd
    // holds the process. A root must still match the folder and name; a descendant only needs to
    // be this user's.
    if (root ? !is_match(pid, canon, name) : real_uid(pid) != ::getuid()) continue;
    if (::syscall(SYS_pidfd_send_signal, pidfd.fd, SIGKILL, nullptr, 0) == 0) {
      ++signalled;
      handles.push_back(std::move(pidfd));
    }
  }
  // Wait until each has ended (its pidfd becomes readable).
  auto deadline = std::chrono::steady_clock::now() + wait_limit;
  // All handles share one deadline, so `wait_limit` bounds the whole wait and not each process.
  for (Fd& h : handles) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{h.fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
  }
  // Counts the signals that were sent; a process still ending when the time ran out is included.
  return signalled;
}

}  // namespace vorda::platform
