#include "support/killed_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "platform/file_replace.h"

namespace fs = std::filesystem;

namespace vorda::testing {
namespace {

int g_mid_write_fd = -1;

// In the child: its write went over the file size limit. It tells the test so and waits there
// to be killed.
void on_file_size_limit(int) {
  const char c = 1;
  (void)::write(g_mid_write_fd, &c, 1);
  for (;;) ::pause();
}

std::vector<fs::path> temporaries_of(const fs::path& target) {
  std::vector<fs::path> out;
  const std::string prefix = "." + target.filename().string() + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path());
  return out;
}

}  // namespace

fs::path leftover_of_killed_writer(const fs::path& target) {
  const std::vector<fs::path> before = temporaries_of(target);
  int mid_write[2];
  if (::pipe(mid_write) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(mid_write[0]);
    g_mid_write_fd = mid_write[1];
    struct sigaction sa {};
    sa.sa_handler = on_file_size_limit;
    ::sigaction(SIGXFSZ, &sa, nullptr);
    // No byte may be written to a file: the first write of the new text stops the writer.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    (void)platform::replace_file(target, "{\"vocabulary\":[\"a name\"]}\n", 0600);
    ::_exit(3);  // not reached: the write stops it
  }
  ::close(mid_write[1]);
  char c = 0;
  const bool stopped = pid > 0 && ::read(mid_write[0], &c, 1) == 1;
  ::close(mid_write[0]);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  EXPECT_TRUE(stopped) << "the writer was not stopped in the middle of its write";
  std::vector<fs::path> left;
  for (const fs::path& p : temporaries_of(target))
    if (std::find(before.begin(), before.end(), p) == before.end()) left.push_back(p);
  EXPECT_EQ(left.size(), 1u);
  return left.size() == 1 ? left.front() : fs::path();
}

void set_written_ago(const fs::path& path, std::chrono::seconds age) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  timespec times[2] = {now, now};
  times[0].tv_sec -= age.count();
  times[1].tv_sec -= age.count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace vorda::testing
