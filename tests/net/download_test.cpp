// Checked downloads against a loopback HTTPS server with a table pinned by the test.
#include "net/download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/download_peer.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace vorda::net {
namespace {

namespace fs = std::filesystem;
using testing::DownloadPeer;
using testing::ServeOptions;

// Runs download_pinned against a local peer and judges it by what a caller can see: the
// destination folder, the error text, the progress reports and the number of requests the peer
// counted. The two small file helpers put bytes in place and read them back, so results are
// compared whole. The table of pinned files is shared state that set_download_table replaces, so a
// test's table has to be in place before its download starts. The last tests leave the network
// aside and check the wording of failures and the built-in table.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the bytes are on disk when the next download looks at them. Earlier content is cut off.
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(Download, StreamsReportsProgressAndRenamesOnlyAMatchingFile) {
  DownloadPeer peer;
  const std::string body = testing::pattern_bytes(300'000);
  peer.serve("engine.tar.gz", body);
  const fs::path dir = testing::fresh_dir();
  const fs::path dest = dir / "engine.tar.gz";

  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  // The handler runs while the transfer is still going on, which is the one moment when the
  // unfinished file can be seen.
  auto r = download_pinned("engine.tar.gz", dest, [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_FALSE(fs::exists(dest));  // the name is taken only at the end
    // The partial file's name swaps the last extension alone: engine.tar.gz becomes
    // engine.tar.part, not engine.part.
    EXPECT_TRUE(fs::exists(dir / "engine.tar.part"));
    seen.emplace_back(done, total);
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(dest), body);
  EXPECT_FALSE(fs::exists(dir / "engine.tar.part"));
  // Checked with ASSERT because back() on an empty vector is undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, 300'000u);
  EXPECT_EQ(seen.back().second, 300'000u);
  // Each report must exceed the one before, so a repeated count fails as much as a falling one.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);
  EXPECT_EQ(peer.requests("engine.tar.gz"), 1);

  // The file in place is the pinned one: reused without a request.
  ASSERT_TRUE(download_pinned("engine.tar.gz", dest).ok());
  EXPECT_EQ(peer.requests("engine.tar.gz"), 1);

  // Anything else there (a large file included) is replaced by a fresh download.
  write_file(dest, testing::pattern_bytes(300'000, 9));
  // The file now in place has the pinned length of 300,000 bytes but other content, so a
  // comparison of sizes would wrongly keep it.
  ASSERT_TRUE(download_pinned("engine.tar.gz", dest).ok());
  EXPECT_EQ(peer.requests("engine.tar.gz"), 2);
  EXPECT_EQ(read_file(dest), body);
}

TEST(Download, WithoutContentLengthTheTotalIsUnknown) {
  DownloadPeer peer;
  const std::string body = testing::pattern_bytes(250'000);
  // The pin still applies here; what the answer lacks is its length, and progress then reports a
  // total of 0.
  peer.serve("m.bin", body, ServeOptions().no_length());
  const fs::path dest = testing::fresh_dir() / "m.bin";
  std::uint64_t last_done = 0;
  bool any_total = false;
  auto r = download_pinned("m.bin", dest, [&](std::uint64_t done, std::uint64_t total) {
    last_done = done;
    // The flag stays set once raised, so a single report with a nonzero total is enough to fail
    // the test.
    any_total |= total != 0;
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(last_done, body.size());
  EXPECT_FALSE(any_total);
  EXPECT_EQ(read_file(dest), body);
}

TEST(Download, FailuresLeaveNoFile) {
  const std::string good = testing::pattern_bytes(200'000);
  std::string changed = good;
  // Flipping one bit keeps the length at 200,000 bytes, so this case can be caught by the checksum
  // but not by the size.
  changed[123'456] ^= 1;
  const std::string mismatch = "The f.bin download did not match its checksum — try again.";
  struct Case {
    const char* what;
    std::string body;
    ServeOptions opts;
    // A prefix, because the redirect case fixes just the opening of its message and leaves the
    // reason open.
    std::string want_prefix;
  };
  // Where pin(good) is set, the table expects the good bytes while the peer sends the other body:
  // 200,001, 400,000 or 199,999 bytes against 200,000. All of these read as a checksum mismatch,
  // whichever way the length is off.
  const Case cases[] = {
      {"one changed byte", changed, ServeOptions().pin(good), mismatch},
      {"a longer body", good + "x", ServeOptions().pin(good), mismatch},
      {"a longer body without length", good + good, ServeOptions().pin(good).no_length(), mismatch},
      {"a shorter body", good.substr(1), ServeOptions().pin(good), mismatch},
      {"an error status", good, ServeOptions().with_status(404),
       "Could not download f.bin: the download server refused it (HTTP status 404). Try again later."},
      {"a redirect to http", good, ServeOptions().redirect_to("http://127.0.0.1:1/f.bin"), "Could not download f.bin: "},
  };
  // A new peer and a new folder for each case, so a file left by one case cannot be blamed on the
  // next.
  for (const Case& c : cases) {
    DownloadPeer peer;
    peer.serve("f.bin", c.body, c.opts);
    const fs::path dir = testing::fresh_dir();
    auto r = download_pinned("f.bin", dir / "f.bin");
    ASSERT_FALSE(r.ok()) << c.what;
    // substr cuts at the end of the text, so an error shorter than the prefix compares unequal
    // instead of throwing.
    EXPECT_EQ(r.error().substr(0, c.want_prefix.size()), c.want_prefix) << c.what << ": " << r.error();
    // An empty folder rules out the partial file as well as the final one.
    EXPECT_TRUE(fs::is_empty(dir)) << c.what;
  }
}

TEST(Download, OnlyCheckedHttpsEntriesAreRequested) {
  DownloadPeer peer;
  peer.unpinned("loose.bin");
  const fs::path dir = testing::fresh_dir();
  auto r = download_pinned("loose.bin", dir / "loose.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No checked download of loose.bin in this build.");
  // The refusal comes before any connection is made, not after a failed check of received bytes.
  EXPECT_EQ(peer.requests("loose.bin"), 0);

  r = download_pinned("unknown.bin", dir / "unknown.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No checked download of unknown.bin in this build.");

  auto plain = std::make_shared<DownloadTable>();
  // Checksum and size are filled in, so the http address is the one thing left to refuse.
  plain->files.push_back({"p.bin", "http://127.0.0.1:1/p.bin", sha256_hex("x"), 1});
  set_download_table(plain);
  r = download_pinned("p.bin", dir / "p.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not download p.bin: its address is not a secure (https) one. This build cannot fetch it; update vorda.");
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(Download, FailuresReadAsAPersonWouldAndTheDetailGoesToTheLog) {
  // Nothing listens on the address: the person reads why and what to do, the log the detail.
  testing::LogCapture logs("download");
  auto closed = std::make_shared<DownloadTable>();
  // A complete https entry, so the download gets past the checks on the table and fails at the
  // connection.
  closed->files.push_back({"c.bin", "https://127.0.0.1:1/c.bin", sha256_hex("x"), 1});
  set_download_table(closed);
  const fs::path dir = testing::fresh_dir();
  auto r = download_pinned("c.bin", dir / "c.bin");
  // Reset before the first ASSERT, which returns from the test on failure and would otherwise
  // leave this table installed for later tests.
  set_download_table(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Could not download c.bin: the download server could not be reached. Check the internet connection and try "
            "again.");
  EXPECT_TRUE(logs.saw("c.bin could not be downloaded: error sending request for url (https://127.0.0.1:1/c.bin)"));
  EXPECT_TRUE(fs::is_empty(dir));

  // What libcurl and the system say, read for a person.
  const std::pair<const char*, const char*> cases[] = {
      {"error sending request for url (https://x/m.bin): Could not resolve host: x",
       "there is no connection to the internet. Check the internet connection and try again."},
      {"error sending request for url (https://x/m.bin): Operation timed out after 30000 milliseconds",
       "the connection timed out. Check the internet connection and try again."},
      {"HTTP status 403 for url (https://x/m.bin)", "the download server refused it (HTTP status 403). Try again later."},
      {"No space left on device", "the disk is full. Free some space and try again."},
      {"error sending request for url (https://x/m.bin): SSL certificate problem: certificate has expired",
       "the download server's certificate could not be checked. Check that the computer's date and time are right, "
       "then try again."},
      {"something nobody foresaw", "the transfer failed. Try again; vorda's log has the details."},
  };
  // Each row pairs the technical detail with the sentence a person reads. The HTTP status survives
  // the rewording (403 stays in the text) while the address is dropped, and a detail that matches
  // no known cause gets the general last sentence.
  for (const auto& [detail, why] : cases)
    EXPECT_EQ(readable_download_error("m.bin", detail), std::string("Could not download m.bin: ") + why) << detail;
}

TEST(Download, AnyTransferFailureReadsTheSameWayWithItsPeerNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"error sending request for url (https://vorda.app/api/desktop/register): Could not resolve host: vorda.app",
       "there is no connection to the internet. Check the internet connection and try again."},
      {"error sending request for url (http://127.0.0.1:9/x): Failed to connect to 127.0.0.1 port 9 after 0 ms: "
       "Couldn't connect to server",
       "the server could not be reached. Check the internet connection and try again."},
      {"error sending request for url (https://x/y): SSL certificate problem: unable to get local issuer certificate",
       "the server's certificate could not be checked. Check that the computer's date and time are right, then try "
       "again."},
      {"plain http is only used for this computer's own addresses, not for url (http://phone.example/x)", ""},
      {"", ""},
  };
  // The second argument names the other side, so "server" gives "the server could not be reached"
  // where downloads say "the download server". An empty result means there is no plain wording:
  // the refusal of plain http and an empty detail both give it.
  for (const auto& [detail, plain] : cases) EXPECT_EQ(plain_transfer_failure(detail, "server"), plain) << detail;
}

TEST(Download, BuiltInTableIsHttpsAndFullyPinned) {
  const DownloadTable& t = builtin_download_table();
  // These names must stay in the table; renaming an entry there means changing it here too.
  for (const char* name : {"whisper-bin-ubuntu-x64.tar.gz", "ggml-large-v3-turbo.bin", "nomic-embed-text-v1.5.Q4_K_M.gguf",
                           "llama-b11146-bin-ubuntu-vulkan-x64.tar.gz", "llama-b11146-bin-ubuntu-x64.tar.gz"}) {
    EXPECT_NE(t.find(name), nullptr) << name;
  }
  for (const PinnedFile& f : t.files) {
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(f.url.rfind("https://", 0), 0u) << f.name;
    // A SHA-256 digest is 32 bytes, written as 64 hex digits.
    EXPECT_EQ(f.sha256.size(), 64u) << f.name;
    EXPECT_GT(f.size, 1'000'000u) << f.name;
    // The address must end in the entry's own name, so a name cannot be paired with another file's
    // address. The subtraction relies on the address being at least as long as the name.
    EXPECT_EQ(f.url.substr(f.url.size() - f.name.size()), f.name);
  }
  // A well-known test value for SHA-256. Other tests here build their pins with sha256_hex itself,
  // so a consistent mistake in it would not show there.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vorda::net
