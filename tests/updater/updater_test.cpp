/*
 * Tests the updater end to end: a check over https, the download with its signature check, the
 * install into a versioned folder, and the sweep of what killed updates left. UpdateService plays
 * the server, and its offer() packs and signs a package with the real minisign tool. flat_install
 * lays out an installed copy, and check_download_install takes it through the steps in the order
 * the program needs. The tests then run the installed program, compare file trees or look for
 * leftover folders.
 */
#include "platform/updater/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/updater/minisign.h"
#include "support/http_peer.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "util/base64.h"

namespace {

namespace fs = std::filesystem;
namespace up = vorda::updater;
using vorda::testing::fresh_dir;
using vorda::testing::HttpPeer;
using vorda::testing::read_file;
using vorda::testing::test_certificates;
using vorda::testing::write_file;

// Taken from the updater itself, so the expected request paths and signed comments fit whichever
// machine runs the tests.
const std::string kArch = up::machine_arch();

// Throws instead of using ASSERT, which cannot leave a function that returns a value. The message
// carries the program's output, and the test framework reports the exception as a failure of the
// running test.
std::string run_ok(const std::vector<std::string>& argv) {
  auto r = vorda::platform::run_process(argv, vorda::testing::kStateWait);
  if (!r.ok()) throw std::runtime_error(r.error());
  if (r->exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + r->err + r->out);
  return r->out;
}

// A key pair made by Debian's minisign, without a password.
struct Key {
  fs::path pub, sec;
};

// Every name gets a fresh folder, so two pairs made in one run do not overwrite each other.
Key make_key(const std::string& name) {
  fs::path dir = fresh_dir("key-" + name);
  Key k{dir / "key.pub", dir / "key.sec"};
  run_ok({"minisign", "-G", "-W", "-p", k.pub.string(), "-s", k.sec.string()});
  return k;
}

const Key& test_key() {
  // Made on first use and then shared, so the tool generates this pair once per test run. The
  // service's settings and its signatures must use the same pair.
  static const Key k = make_key("test");
  return k;
}

// Builds the trusted comment, which the signature covers. The updater compares it with the offered
// version and the running system, so a test changes one argument to get a package signed for
// another build.
std::string comment_for(const std::string& version, const std::string& target = "linux",
                        const std::string& arch = kArch) {
  return "version:" + version + " target:" + target + " arch:" + arch;
}

// The signature file's text for `file`, as minisign writes it.
std::string sign(const fs::path& file, const std::string& trusted, const Key& key = test_key(), bool legacy = false) {
  fs::path sig = file.string() + ".minisig";
  // Removes an earlier signature, so the text read back can only come from this run.
  fs::remove(sig);
  std::vector<std::string> argv{"minisign", "-S", "-s", key.sec.string(), "-m", file.string(), "-x", sig.string(),
                                "-t", trusted};
  // With -l minisign signs the file itself and not a hash of it, which is the older signature
  // format.
  if (legacy) argv.push_back("-l");
  run_ok(argv);
  return read_file(sig);
}

struct Entry {
  // The defaults describe a regular file with mode 0644, so most entries need just a name and
  // contents.
  Entry(std::string n, std::string b, int m = 0644, int t = AE_IFREG, std::string l = "")
      : name(std::move(n)), bytes(std::move(b)), mode(m), type(t), link(std::move(l)) {}
  std::string name;
  std::string bytes;
  int mode;
  int type;
  std::string link;
};

// A tar archive of the entries, written with libarchive.
std::string make_tar(const std::vector<Entry>& entries) {
  fs::path out = fresh_dir("tar") / "p.tar";
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, out.c_str());
  for (const auto& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, e.type);
    archive_entry_set_perm(en, e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(en, e.link.c_str());
    // Only a regular file carries data, so folders and links get size 0. The size must be set
    // before the header is written, because the header announces how many bytes follow.
    archive_entry_set_size(en, e.type == AE_IFREG ? static_cast<la_int64_t>(e.bytes.size()) : 0);
    archive_write_header(a, en);
    if (e.type == AE_IFREG) archive_write_data(a, e.bytes.data(), e.bytes.size());
    archive_entry_free(en);
  }
  // Closing writes the end of the archive; reading the file before that would give a cut-off
  // package.
  archive_write_close(a);
  archive_write_free(a);
  return read_file(out);
}

std::string fake_program() {
  // The same bytes serve every version, so what a run prints has to come from the files installed
  // beside the program.
  static const std::string bytes = read_file(vorda::testing::binary_dir() / "fakes" / "versioned");
  return bytes;
}

// What one version installs: the program, the desktop module and a resource.
std::vector<Entry> version_files(const std::string& version) {
  // The modes differ on purpose: 0755 for the program and 0600 for the notes let a test see
  // whether an install keeps them. The folder entry stands before the file inside it.
  return {{"vorda", fake_program(), 0755},
          {"version.txt", version + "\n", 0644},
          {"libvorda-desktop.so", "desktop module " + version, 0644},
          {"resources/", "", 0755, AE_IFDIR},
          {"resources/notes.txt", "kept private", 0600}};
}

// Everything under `root`: kind, mode, link target and bytes, for "nothing changed" checks.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // lstat describes a link itself and not its target. st_mode holds the file type along with the
    // permissions, so a file that became a link shows up as a change.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string v = std::to_string(st.st_mode);
    if (it->is_symlink()) {
      v += " -> " + fs::read_symlink(it->path()).string();
      // A link is recorded by its target and not entered, so the files behind it appear once,
      // under their real path.
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      const std::string bytes = read_file(it->path());
      // A short digest stands for the contents and keeps failure output readable. The fixture's
      // SetUp initialises the library before a test gets here.
      unsigned char digest[16];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         nullptr, 0);
      // Two hex digits per byte, the high half first: 0xa7 is added as "a7".
      for (unsigned char d : digest) v += "0123456789abcdef"[d >> 4], v += "0123456789abcdef"[d & 15];
    }
    out[rel] = v;
  }
  return out;
}

// An install as plain files, the way a first copy of the program lies on disk.
fs::path flat_install(const std::string& version) {
  fs::path root = fresh_dir("install");
  for (const auto& e : version_files(version)) {
    if (e.type == AE_IFDIR) {
      fs::create_directories(root / e.name);
      continue;
    }
    write_file(root / e.name, e.bytes);
    // Set explicitly, because a newly written file gets its mode from the process's umask and not
    // from the entry.
    fs::permissions(root / e.name, static_cast<fs::perms>(e.mode));
  }
  return root;
}

std::string run_program(const fs::path& p, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{p.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_ok(argv);
}

// The update service over loopback https: the check path answers `offer`, "/pkg.tar" the package.
struct UpdateService {
  // The handlers read these fields at each request, so a test can change one between two checks
  // without restarting the server.
  HttpPeer peer{test_certificates()};
  std::string package;
  std::string signature;  // the signature file's text
  std::string version = "0.1.346";
  std::string url_override;
  int status = 200;
  std::vector<std::string> asked;
  std::mutex mu;
  std::function<void(httplib::Response&)> package_answer;

  UpdateService() {
    peer.server().Get(R"(/api/update/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads, so the lock keeps two requests from writing the list
      // of paths at once.
      std::lock_guard lock(mu);
      asked.push_back(req.path);
      // Any status but 200 is sent without a body, as with the 204 that means no update.
      if (status != 200) {
        res.status = status;
        return;
      }
      // The answer carries the signature file's whole text in base64, next to the package address.
      nlohmann::json body{{"version", version},
                          {"notes", "Faster filing."},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"url", url_override.empty() ? peer.url("/pkg.tar") : url_override},
                          {"signature", vorda::encode_base64(signature)}};
      res.set_content(body.dump(), "application/json");
    });
    peer.server().Get("/pkg.tar", [this](const httplib::Request&, httplib::Response& res) {
      // A test can take over the whole package answer here, for example to stall the download or
      // to end it early.
      if (package_answer) return package_answer(res);
      res.set_content(package, "application/x-tar");
    });
    // The routes are in place before the server starts, so no request can arrive ahead of them.
    peer.start();
  }

  // Signs exactly the bytes it will serve. A test that changes `package` afterwards breaks the
  // match, and one that passes a different trusted comment gets a sound signature for the wrong
  // build.
  void offer(const std::string& v, std::vector<Entry> files, const std::string& trusted, const Key& key = test_key(),
             bool legacy = false) {
    version = v;
    package = make_tar(files);
    fs::path file = fresh_dir("pkg") / "p.tar";
    write_file(file, package);
    signature = sign(file, trusted, key, legacy);
  }
  void offer(const std::string& v) { offer(v, version_files(v), comment_for(v)); }

  up::UpdaterSettings settings() {
    up::UpdaterSettings s;
    // The updater fills in the placeholders, so with the version below the path ends in "linux/",
    // the machine's name and "/0.1.345".
    s.endpoints = {peer.url("/api/update/{{target}}/{{arch}}/{{current_version}}")};
    // The setting takes the whole public key file in base64, comment line included.
    s.public_key = vorda::encode_base64(read_file(test_key().pub));
    s.current_version = "0.1.345";
    // Makes the test server's own certificate acceptable to the https client.
    s.ca_file = test_certificates().ca_file;
    return s;
  }
};

// Stops at the first step that fails and hands its error on, so a test can tell the steps apart by
// the message. The package must stay alive until the install has read it.
vorda::Status check_download_install(UpdateService& service, const fs::path& exe) {
  auto s = service.settings();
  auto offer = up::check_for_update(s);
  if (!offer.ok()) return std::move(offer).take_error();
  // Having nothing to install is an error here, so a test cannot pass just because no update was
  // offered.
  if (!*offer) return vorda::err("no update offered");
  auto package = up::download_update(s, **offer, {});
  if (!package.ok()) return std::move(package).take_error();
  auto layout = up::layout_of(exe);
  if (!layout.ok()) return std::move(layout).take_error();
  return up::install_update(*layout, *package);
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call returns 1 when the library is already set up, as it is from the second test on, so
    // any value from 0 up is fine.
    ASSERT_GE(sodium_init(), 0);
    // Downloads go below TMPDIR. Pointing it at an empty folder of this test lets downloads_left()
    // see whatever an update leaves behind.
    tmp_ = fresh_dir("tmp");
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }
  bool downloads_left() const { return !fs::is_empty(tmp_); }
  fs::path tmp_;
};

TEST(UpdaterVersions, SemanticOrder) {
  // Numbers compare as numbers, so 0.1.10 is above 0.1.9 and rc 2 is below 10, where text order
  // would say the opposite. A pre-release is below its release, a longer pre-release is above its
  // own beginning, and a leading "v" is ignored.
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {{"0.1.346", "0.1.345", 1}, {"0.1.345", "0.1.345", 0}, {"0.1.300", "0.1.345", -1},
               {"0.2.0", "0.1.999", 1},   {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1},
               {"1.0.0-2", "1.0.0-10", -1}, {"v0.1.346", "0.1.345", 1}, {"0.1.10", "0.1.9", 1}};
  for (const auto& c : cases) {
    auto r = up::compare_versions(c.a, c.b);
    ASSERT_TRUE(r.ok()) << c.a << " " << c.b;
    EXPECT_EQ(*r, c.want) << c.a << " vs " << c.b;
  }
  // A version also names a folder under versions/, so a text like "../../etc" has to be an error
  // and not just an odd version.
  for (const char* bad : {"", "1.2", "1.2.x", "../../etc", "1.2.3-"}) {
    EXPECT_FALSE(up::compare_versions(bad, "1.0.0").ok()) << bad;
  }
}

TEST_F(Updater, TheCheckAsksTheRunningVersionsPathAndOffersOnlyANewerOne) {
  UpdateService service;
  service.offer("0.1.346");
  auto offer = up::check_for_update(service.settings());
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.1.346");
  EXPECT_EQ((*offer)->notes, "Faster filing.");
  // The path is compared in full to show that all three placeholders were filled, with the running
  // version and not the offered one.
  EXPECT_EQ(service.asked.at(0), "/api/update/linux/" + kArch + "/0.1.345");

  for (const char* same_or_older : {"0.1.345", "0.1.300"}) {
    // Changing the version alone is enough, because the comparison comes before any package or
    // signature is needed.
    service.version = same_or_older;
    auto none = up::check_for_update(service.settings());
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }
  service.status = 204;
  auto none = up::check_for_update(service.settings());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
}

// An https address on a loopback port that nothing listens on.
std::string refused_endpoint() {
  HttpPeer closed;
  // Started to be given a port and stopped again, which leaves an address where connections are
  // refused.
  closed.start();
  std::string url = closed.url("/api/update/{{target}}/{{arch}}/{{current_version}}");
  // Swaps the four letters of "http" for "https", since the updater would not even try a plain
  // address.
  url.replace(0, 4, "https");
  closed.stop();
  return url;
}

TEST_F(Updater, ARefusedEndpointPassesToTheNextAndPlainHttpIsNotAsked) {
  UpdateService service;
  service.offer("0.1.346");
  const std::string refused = refused_endpoint();
  HttpPeer plain;
  // Counted on the server's thread and read by the test, hence atomic.
  std::atomic<int> plain_asked{0};
  plain.server().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_asked;
    res.status = 204;
  });
  plain.start();

  auto s = service.settings();
  // The order matters: both unusable addresses stand before the working one. If the plain server
  // were asked, its 204 would mean "no update" and no offer would come back.
  s.endpoints.insert(s.endpoints.begin(), {refused, plain.url("/api/update/x")});
  auto offer = up::check_for_update(s);
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.1.346");
  EXPECT_EQ(plain_asked.load(), 0);
}

TEST_F(Updater, AFailedCheckIsOneLineNamingEveryAddressUntilAnAddressAnswers) {
  vorda::testing::LogCapture logs{"updater"};
  UpdateService service;
  service.status = 204;
  const std::string first = refused_endpoint(), second = refused_endpoint(), live = service.settings().endpoints.at(0);
  auto check = [&](std::vector<std::string> endpoints) {
    auto s = service.settings();
    s.endpoints = std::move(endpoints);
    return up::check_for_update(s);
  };
  // Each address is checked alone first, which gives the exact error text to expect from it; the
  // ports differ from run to run.
  const auto first_failure = check({first}), second_failure = check({second});
  ASSERT_FALSE(first_failure.ok());
  ASSERT_FALSE(second_failure.ok());
  // The two checks above log lines of their own, so the comparisons start after them.
  const std::size_t before = logs.lines().size();
  auto new_lines = [&] {
    auto all = logs.texts();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };

  // Offline, every check fails alike: one line with both addresses' failures; the answer is
  // the last address's, as before.
  for (int i = 0; i < 3; ++i) {
    auto r = check({first, second});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), second_failure.error());
  }
  // The log line joins the failures in the order the addresses were tried, while the returned
  // error is the last one alone.
  const std::string both = "update check: " + first_failure.error() + "; " + second_failure.error();
  EXPECT_EQ(new_lines(), std::vector<std::string>{both});

  // The second address answers: the first one's failure, hidden by that answer, gets its own
  // line, and the failed check's is closed with its count.
  auto answered = check({first, live});
  ASSERT_TRUE(answered.ok()) << answered.error();
  // The three equal failures wrote one line at the time; the line that closes them gives the count
  // of 3.
  EXPECT_EQ(new_lines(), (std::vector<std::string>{both, "update check: " + first_failure.error(),
                                                   both + " (repeated 3 times)"}));
}

TEST_F(Updater, AnInstallSwitchesEveryFileAtOnceAndKeepsModes) {
  UpdateService service;
  const fs::path root = flat_install("0.1.345");
  const fs::path known = root / "vorda";
  EXPECT_EQ(run_program(known), "0.1.345\n");

  // A program started from the old version keeps running on its own files.
  const fs::path go = fresh_dir("go") / "go";
  // The program prints its version, waits until the file `go` exists and prints it again. It runs
  // on another thread, so the install can happen in between.
  auto old_run = std::async(std::launch::async, [&] { return run_program(known, {"--wait", go.string()}); });
  // It has started (and read its version) before the install begins.
  const fs::path started = go.string() + ".started";
  ASSERT_TRUE(vorda::testing::wait_until([&] { return fs::exists(started); })) << "the old program did not start";

  service.offer("0.1.346");
  ASSERT_TRUE(check_download_install(service, known).ok());
  // Written after the install, so the old program's second print happens while the new version is
  // already in place.
  write_file(go, "");
  // Both prints say 0.1.345: the running program still reads its own files, not the ones installed
  // meanwhile.
  EXPECT_EQ(old_run.get(), "0.1.345 --wait " + go.string() + "\n0.1.345\n");

  EXPECT_EQ(run_program(known), "0.1.346\n");
  // The known path leads through "current" to the version's folder. Pointing "current" elsewhere
  // therefore changes the program, its module and its resources in one step.
  EXPECT_EQ(fs::read_symlink(known), "current/vorda");
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.1.346");
  EXPECT_EQ(read_file(root / "current" / "libvorda-desktop.so"), "desktop module 0.1.346");
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(root / "current" / "vorda"), static_cast<fs::perms>(0755));
  EXPECT_EQ(mode(root / "current" / "resources" / "notes.txt"), static_cast<fs::perms>(0600));
  EXPECT_EQ(mode(root / "versions" / "0.1.346"), static_cast<fs::perms>(0755));
  EXPECT_FALSE(downloads_left());

  // The next update from the versioned layout keeps the previous folder until a start succeeds.
  service.offer("0.1.347");
  auto s = service.settings();
  s.current_version = "0.1.346";
  auto offer = up::check_for_update(s);
  ASSERT_TRUE(offer.ok() && offer->has_value());
  auto package = up::download_update(s, **offer, {});
  ASSERT_TRUE(package.ok()) << package.error();
  // The layout is taken from the path inside the version's folder, where the running program
  // really lies. It must still find the known path above it, since that is the one users start.
  auto layout = up::layout_of(root / "versions" / "0.1.346" / "vorda");
  ASSERT_TRUE(layout.ok());
  EXPECT_TRUE(layout->versioned);
  EXPECT_EQ(layout->stable, root / "vorda");
  ASSERT_TRUE(up::install_update(*layout, *package).ok());
  EXPECT_EQ(run_program(known), "0.1.347\n");
  EXPECT_TRUE(fs::exists(root / "versions" / "0.1.346"));
  // Called as the new version would after starting: the folder of the given layout stays and the
  // older one goes.
  up::remove_old_versions(*up::layout_of(root / "versions" / "0.1.347" / "vorda"));
  EXPECT_FALSE(fs::exists(root / "versions" / "0.1.346"));
  EXPECT_TRUE(fs::exists(root / "versions" / "0.1.347"));
}

TEST_F(Updater, ARestartRunsTheKnownPathSoTheNewVersionStarts) {
  UpdateService service;
  const fs::path root = flat_install("0.1.345");
  service.offer("0.1.346");
  ASSERT_TRUE(check_download_install(service, root / "vorda").ok());
  // The running program's own file is the old one; the restart runs what is installed now.
  const fs::path dev = vorda::testing::binary_dir() / "vorda-dev";
  // A path inside a version's folder is turned into the known path, which follows "current" to
  // whatever is installed last.
  EXPECT_EQ(up::restart_program(root / "versions" / "0.1.346" / "vorda"), root / "vorda");
  // Linux adds " (deleted)" to the path of a running program whose file was removed or replaced,
  // so the suffix has to come off before the path can be run.
  EXPECT_EQ(up::restart_program(fs::path((root / "vorda").string() + " (deleted)")), root / "vorda");
  // The same through the command line tool: the new version runs and receives the argument after
  // "--".
  EXPECT_EQ(run_ok({dev.string(), "update", "restart", "--exe", (root / "vorda").string() + " (deleted)", "--", "again"}),
            "0.1.346 again\n");
}

TEST_F(Updater, DownloadEventsComeInOrder) {
  UpdateService service;
  service.offer("0.1.346");
  auto s = service.settings();
  auto offer = up::check_for_update(s);
  ASSERT_TRUE(offer.ok() && offer->has_value());
  std::vector<std::string> seen;
  std::uint64_t total = 0, sum = 0;
  up::DownloadEvents events;
  events.started = [&](std::uint64_t n) {
    seen.push_back("Started");
    total = n;
  };
  events.progress = [&](std::uint64_t n) {
    // Progress arrives once per piece, so repeats are folded into one entry. Looking at the last
    // entry relies on "Started" having come first.
    if (seen.back() != "Progress") seen.push_back("Progress");
    sum += n;
  };
  events.finished = [&] { seen.push_back("Finished"); };
  auto package = up::download_update(s, **offer, events);
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  // The announced total and the sum of the pieces must both be the package's size, so progress
  // counts the bytes of each piece and not a running total.
  EXPECT_EQ(total, service.package.size());
  EXPECT_EQ(sum, service.package.size());
}

TEST_F(Updater, LegacyAndPrehashedSignaturesWithTheRightCommentPass) {
  for (bool legacy : {false, true}) {
    UpdateService service;
    const fs::path root = flat_install("0.1.345");
    service.offer("0.1.346", version_files("0.1.346"), comment_for("0.1.346"), test_key(), legacy);
    auto st = check_download_install(service, root / "vorda");
    EXPECT_TRUE(st.ok()) << (legacy ? "legacy: " : "prehashed: ") << st.error();
  }
}

TEST_F(Updater, ABadPackageIsRefusedAndChangesNothing) {
  // A second valid pair: its signatures are well formed but do not belong to the configured public
  // key.
  static const Key other = make_key("other");
  // `arrange` runs after a good offer has been set up, so each case spoils one thing. `error_part`
  // is looked for in the message, to show that the intended check refused the package.
  struct Case {
    const char* name;
    std::function<void(UpdateService&)> arrange;
    const char* error_part;
  };
  std::vector<Case> cases = {
      {"flipped byte", [](UpdateService& s) { s.package[s.package.size() / 2] ^= 1; }, "does not match its signature"},
      {"another key", [](UpdateService& s) { s.offer("0.1.346", version_files("0.1.346"), comment_for("0.1.346"), other); },
       "another key"},
      {"altered trusted comment",
       [](UpdateService& s) {
         // The leading newline keeps the search from matching inside "untrusted comment: " on the
         // first line. The searched text is 18 characters long, so the space goes in right before
         // the comment's own text.
         auto at = s.signature.find("\ntrusted comment: ");
         s.signature.insert(at + 18, " ");
       },
       "trusted comment was altered"},
      {"comment naming the running version",
       [](UpdateService& s) { s.offer("0.1.346", version_files("0.1.346"), comment_for("0.1.345")); }, "another build"},
      {"comment for windows",
       [](UpdateService& s) { s.offer("0.1.346", version_files("0.1.346"), comment_for("0.1.346", "windows")); },
       "another build"},
      {"http address", [](UpdateService& s) { s.url_override = "http://127.0.0.1:1/pkg.tar"; }, "must use https"},
      {"over the size cap",
       [](UpdateService& s) {
         s.package_answer = [](httplib::Response& res) {
           // Announces one byte more than 256 MiB (256 << 20 is 268435456) and produces zeros in
           // pieces of 64 KiB, so the package never has to exist in memory.
           res.set_content_provider(
               (256u << 20) + 1, "application/x-tar",
               [](size_t, size_t, httplib::DataSink& sink) {
                 std::string zeros(1 << 16, '\0');
                 return sink.write(zeros.data(), zeros.size());
               });
         };
       },
       "larger than 256 MiB"},
      {"cut-off download",
       [](UpdateService& s) {
         // Announces the full size but sends half of it, so the client sees the connection end
         // before the promised bytes have come.
         s.package_answer = [&s](httplib::Response& res) {
           const std::string half = s.package.substr(0, s.package.size() / 2);
           res.set_content_provider(s.package.size(), "application/x-tar",
                                    [half](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset >= half.size()) return false;  // the connection ends early
                                      return sink.write(half.data() + offset, half.size() - offset);
                                    });
         };
       },
       ""},
      {"another machine",
       [](UpdateService& s) {
         auto files = version_files("0.1.346");
         // Bytes 18 and 19 of an ELF file hold the machine type, low byte first. Switching to the
         // other of the two types makes the program foreign on either machine. The package is
         // signed afterwards, so its signature is good and only the machine check can refuse it.
         files[0].bytes[18] = static_cast<char>(static_cast<unsigned char>(files[0].bytes[18]) == 183 ? 62 : 183);  // EM_AARCH64 / EM_X86_64
         files[0].bytes[19] = 0;
         s.offer("0.1.346", files, comment_for("0.1.346"));
       },
       "another machine"},
      {"a path leaving the folder",
       [](UpdateService& s) {
         auto files = version_files("0.1.346");
         // The entry climbs out of the folder it is unpacked into; besides the error, the test
         // checks below that no such file appeared next to the install.
         files.push_back({"../escaped.txt", "x"});
         s.offer("0.1.346", files, comment_for("0.1.346"));
       },
       "leaving its folder"},
      {"no program", [](UpdateService& s) { s.offer("0.1.346", {{"version.txt", "0.1.346"}}, comment_for("0.1.346")); },
       "no vorda program"},
  };
  for (const auto& c : cases) {
    UpdateService service;
    service.offer("0.1.346");
    c.arrange(service);
    const fs::path root = flat_install("0.1.345");
    // The whole tree is compared before and after, so even a changed mode or a folder left in the
    // install would be noticed.
    const auto before = tree(root);
    auto st = check_download_install(service, root / "vorda");
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_NE(st.error().find(c.error_part), std::string::npos) << c.name << ": " << st.error();
    EXPECT_EQ(tree(root), before) << c.name;
    EXPECT_FALSE(fs::exists(root.parent_path() / "escaped.txt")) << c.name;
    EXPECT_FALSE(downloads_left()) << c.name;
    // Runs the program as well, to show that the old version still starts after the refusal.
    EXPECT_EQ(run_program(root / "vorda"), "0.1.345\n") << c.name;
  }
}

TEST_F(Updater, AnUnwritableInstallFolderIsAClearErrorAndChangesNothing) {
  // Permission bits do not hold the superuser back, so the install would succeed and the test
  // would mean nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write into any folder";
  UpdateService service;
  service.offer("0.1.346");
  const fs::path root = flat_install("0.1.345");
  const auto before = tree(root);
  fs::permissions(root, static_cast<fs::perms>(0555));
  auto st = check_download_install(service, root / "vorda");
  // Write permission is given back before the first ASSERT can leave the test, so the folder can
  // be cleaned up later whatever the outcome.
  fs::permissions(root, static_cast<fs::perms>(0755));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("is not writable"), std::string::npos) << st.error();
  EXPECT_EQ(tree(root), before);
}

// The leftovers in `folder` whose names begin with `prefix`.
std::vector<std::string> leftovers(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  // rfind with position 0 matches at the start of the name only.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

// An update killed in its download leaves its folder; an unpacking killed leaves its own.
// The next check sweeps both, but never the folder of a download that still runs.
TEST_F(Updater, WhatAKilledUpdateLeftIsSweptByTheNextCheck) {
  // The package comes in part, then stalls until the test ends.
  auto release = std::make_shared<std::atomic<bool>>(false);
  UpdateService service;
  // Locals are destroyed in reverse order, so this flag is set before `service` goes. Otherwise
  // the stalled handler would still be waiting while the server waits for it.
  struct Release {  // before the service stops, which waits for its handlers
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { *flag = true; }
  } at_end{release};
  service.offer("0.1.346");
  service.package_answer = [&service, release](httplib::Response& res) {
    const std::string package = service.package;
    res.set_content_provider(package.size(), "application/x-tar",
                             [release, package](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // The first call sends 4096 bytes, and the next one holds the
                               // answer open. It ends when the test releases it or when the client
                               // is gone, as after the kill below.
                               if (offset == 0) return sink.write(package.data(), 4096);
                               while (!*release && sink.is_writable())
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               return false;
                             });
  };
  const fs::path root = flat_install("0.1.345");
  fs::create_directories(root / "versions" / ".incoming-Ab12Cd");  // an unpacking that was killed
  const fs::path dev = vorda::testing::binary_dir() / "vorda-dev";
  const auto s = service.settings();
  const std::vector<std::string> common{"--endpoint", s.endpoints[0], "--pubkey", test_key().pub.string(),
                                        "--cacert", s.ca_file.string(), "--exe", (root / "vorda").string()};
  // Both modes get the same addresses, key and install path, so the check looks in the very places
  // the killed install used.
  auto command = [&](const std::string& mode) {
    std::vector<std::string> argv{dev.string(), "update", mode};
    argv.insert(argv.end(), common.begin(), common.end());
    return argv;
  };
  vorda::platform::ProcessOptions o;
  o.lower_priority = false;
  // Hands the children this test's temporary folder, where their download folders can be counted.
  o.env = {{"TMPDIR", tmp_.string()}};

  // The install runs as a process of its own, because only a killed process leaves its folder
  // without any cleanup.
  auto download = vorda::platform::ChildProcess::start(command("install"), o);
  ASSERT_TRUE(download.ok()) << download.error();
  // The download has begun once its folder holds the first bytes of the package.
  ASSERT_TRUE(vorda::testing::wait_until([&] {
    for (const auto& name : leftovers(tmp_, "vorda-update-")) {
      std::error_code ec;
      if (fs::file_size(tmp_ / name / "package.tar", ec) >= 4096) return true;
    }
    return false;
  })) << "the download never began";
  // The folder's name is kept, so later checks can tell that this very folder stayed and was not
  // replaced by a new one.
  const auto running = leftovers(tmp_, "vorda-update-");
  ASSERT_EQ(running.size(), 1u);

  // A check while it runs leaves its folder alone (and sweeps the killed unpacking).
  auto check = vorda::platform::run_process(command("check"), vorda::testing::kStateWait, o);
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(check->exit_code, 0) << check->err;
  EXPECT_EQ(leftovers(tmp_, "vorda-update-"), running);
  EXPECT_EQ(leftovers(root / "versions", ".incoming-"), std::vector<std::string>{});

  download->kill_and_wait();
  EXPECT_EQ(leftovers(tmp_, "vorda-update-"), running) << "the killed download left its folder";
  // The same command as before, but now the folder's owner is dead, so this time the sweep may
  // take it.
  check = vorda::platform::run_process(command("check"), vorda::testing::kStateWait, o);
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(check->exit_code, 0) << check->err;
  EXPECT_EQ(leftovers(tmp_, "vorda-update-"), std::vector<std::string>{});
}

}  // namespace
