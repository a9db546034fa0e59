// Dropped files' addresses (text/uri-list) turned into the local paths the page gets.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "desktop/drop_events.h"

namespace vorda::desktop {
namespace {

// One dropped list and the paths it must give, in the list's order. An empty `paths` means that
// nothing in the list is accepted.
struct UriListCase {
  const char* name;
  std::string list;
  std::vector<std::string> paths;
};

class UriList : public ::testing::TestWithParam<UriListCase> {};

// The whole vector is compared, so a refused address must leave no empty entry behind and must not
// stop the addresses after it.
TEST_P(UriList, DecodesLocalPaths) {
  EXPECT_EQ(paths_from_uri_list(GetParam().list), GetParam().paths);
}

// In "/a%23b#frag" the fragment has to be cut before the escapes are decoded: decoding first would
// give "/a#b#frag", and the cut would then leave "/a" instead of "/a#b".
INSTANTIATE_TEST_SUITE_P(
    Cases, UriList,
    ::testing::Values(
        UriListCase{"plain", "file:///home/me/site\r\n", {"/home/me/site"}},
        UriListCase{"escapes", "file:///home/me/My%20Site/plan%2Bcost.pdf\r\n", {"/home/me/My Site/plan+cost.pdf"}},
        UriListCase{"utf8 escapes", "file:///tmp/%C3%A9t%C3%A9", {"/tmp/\xC3\xA9t\xC3\xA9"}},
        UriListCase{"crlf and lf, several", "file:///a\r\nfile:///b\nfile:///c", {"/a", "/b", "/c"}},
        UriListCase{"localhost host", "file://localhost/srv/x\r\n", {"/srv/x"}},
        UriListCase{"scheme in capitals", "FILE:///srv/y\r\n", {"/srv/y"}},
        UriListCase{"other schemes are left out",
                    "https://example.org/a.pdf\r\nfile:///keep\r\nsmb://server/share\r\ntrash:///x\r\n",
                    {"/keep"}},
        UriListCase{"another host is no local file", "file://server/share/a\r\n", {}},
        UriListCase{"comments and blank lines", "# from the file manager\r\n\r\n  file:///z  \r\n", {"/z"}},
        UriListCase{"an escaped hash stays, a fragment goes", "file:///a%23b#frag\r\nfile:///q?x=1", {"/a#b", "/q"}},
        UriListCase{"a broken escape skips that address", "file:///bad%zz\r\nfile:///cut%2\r\nfile:///ok", {"/ok"}},
        UriListCase{"an escaped NUL is refused", "file:///a%00b\r\n", {}},
        UriListCase{"relative forms are refused", "file:relative/x\r\nfile://\r\n", {}},
        UriListCase{"empty", "", {}}),
    [](const ::testing::TestParamInfo<UriListCase>& info) {
      // GoogleTest allows only letters, digits and underscores here, and names must stay unique
      // after the replacement: "utf8 escapes" becomes "utf8_escapes".
      std::string n = info.param.name;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      // The cast above matters because isalnum is undefined for negative char values.
      return n;
    });

}  // namespace
}  // namespace vorda::desktop
