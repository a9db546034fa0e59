// The local servers' key, made by whichever process of ours needs it first: processes that
// need it at the same moment all end up with the one key the file holds.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engines/local_servers.h"
#include "support/test_env.h"

namespace vorda::engines {
namespace {

TEST(ServerKey, ProcessesMakingItAtOnceShareOneKey) {
  const char* was = std::getenv("APPDATA");
  const std::string previous = was ? was : "";
  const auto appdata = vorda::testing::fresh_dir("appdata");
  ::setenv("APPDATA", appdata.c_str(), 1);
  auto file = local_server_key_file();
  ASSERT_TRUE(file.ok()) << file.error();
  int go[2], keys[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(keys), 0);
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      ::close(keys[0]);
      char c;
      (void)::read(go[0], &c, 1);  // all start when the test closes the pipe
      auto key = local_server_key();
      const std::string line = (key.ok() ? *key : "error: " + key.error()) + "\n";
      (void)::write(keys[1], line.data(), line.size());  // one short write: never interleaved
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  ::close(keys[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(keys[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(keys[0]);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);

  std::set<std::string> distinct;
  std::size_t lines = 0;
  for (std::size_t start = 0, nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1, ++lines)
    distinct.insert(got.substr(start, nl - start));
  EXPECT_EQ(lines, static_cast<std::size_t>(kProcesses));
  ASSERT_EQ(distinct.size(), 1u) << got;
  EXPECT_EQ(read_local_server_key(), *distinct.begin());
  ::setenv("APPDATA", previous.c_str(), 1);
}

}  // namespace
}  // namespace vorda::engines
