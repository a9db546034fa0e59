#include "desktop/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.h"

namespace vorda::desktop {
namespace {

using vorda::testing::fresh_dir;
using vorda::testing::write_file;

TEST(Opener, OpensWebAndMailAddressesAndPlainFilesOnly) {
  auto dir = fresh_dir("open");
  write_file(dir / "notes.md", "# hi");
  write_file(dir / "run.sh", "#!/bin/sh\n");
  ::chmod((dir / "run.sh").c_str(), 0755);
  write_file(dir / "evil.desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
  struct Case {
    std::string target;
    bool ok;
  } cases[] = {
      {"https://vorda.app/account", true},
      {"HTTP://example.org", true},
      {"mailto:someone@example.org?subject=Notes", true},
      {"tel:+15551234", true},
      {dir.string(), true},
      {(dir / "notes.md").string(), true},
      {(dir / "run.sh").string(), false},
      {(dir / "evil.desktop").string(), false},
      {(dir / "missing").string(), false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"notes.md", false},
      {"", false},
      {"https://a\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_openable(c.target).ok(), c.ok) << c.target;
}

}  // namespace
}  // namespace vorda::desktop
