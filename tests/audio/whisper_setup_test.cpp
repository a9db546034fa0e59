// The speech engine setup against a loopback HTTPS server that serves real archives (made
// with bsdtar) and models pinned by the test; unpacking runs the real bsdtar.
#include "engines/whisper_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/process.h"
#include "runtime/data_dir.h"
#include "runtime/state.h"
#include "support/download_peer.h"
#include "support/test_env.h"

namespace vorda::engines {
namespace {

namespace fs = std::filesystem;
using testing::DownloadPeer;
using testing::ServeOptions;

// The wanted files lie at two depths, so the install has to flatten the tree. Two programs and two
// shared libraries are to be kept; the README and whisper-bench stand for what has to be left
// behind.
const std::vector<std::pair<std::string, std::string>> kNestedEngine = {
    {"build/bin/whisper-cli", "#!/bin/sh\necho cli\n"},
    {"build/bin/whisper-server", "#!/bin/sh\necho server\n"},
    {"build/bin/libwhisper.so.1", "lib"},
    {"build/lib/deep/libggml.so", "ggml"},
    {"build/bin/README.md", "readme"},
    {"build/bin/whisper-bench", "other"},
};

class WhisperSetup : public ::testing::Test {
 protected:
  // Points APPDATA at a folder from fresh_dir before the data folder is resolved, since the setup
  // finds its files through the same lookup. The variable belongs to the whole process.
  // FailuresAndWhatTheyLeave calls this again for each case; app and sink are member initialisers,
  // so such a repeated call leaves them as they were.
  void SetUp() override {
    ::setenv("APPDATA", testing::fresh_dir("appdata").c_str(), 1);
    auto d = runtime::resolve_data_dir();
    ASSERT_TRUE(d.ok());
    data = *d;
  }

  // Turns the recorded events back into SetupProgress values so that whole lists can be compared.
  // A payload without one of the three keys makes at() throw, which fails the test.
  std::vector<SetupProgress> progress() const {
    std::vector<SetupProgress> out;
    for (const auto& e : sink->events()) {
      EXPECT_EQ(e.name, "whisper-setup");
      out.push_back({e.payload.at("stage"), e.payload.at("percent"), e.payload.at("message")});
    }
    return out;
  }

  // Puts down whisper-cli alone, without whisper-server or libraries. That is enough for the setup
  // to count the engine as present and go straight to the model. The folder is asked for at run
  // time, so SetUp must have set APPDATA first.
  void install_tool() {
    auto bin = runtime::whisper_bin_dir();
    ASSERT_TRUE(bin.ok());
    testing::write_file(*bin / "whisper-cli", "#!/bin/sh\n");
    fs::permissions(*bin / "whisper-cli", fs::perms::owner_all);
  }

  fs::path data;
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<runtime::App> app = runtime::App::create(sink);
};

// Checks that the percent events of one stage never fall, lie within [lo, hi], end at hi,
// and that no percent is reported twice in a row.
void expect_rising(const std::vector<SetupProgress>& ev, std::size_t from, std::size_t to, const std::string& stage,
                   int lo, int hi) {
  // An empty range would check nothing, so it fails here. A failed ASSERT leaves this helper
  // alone; the calling test goes on.
  ASSERT_LT(from, to);
  // Starts below zero so that a first percent of 0 still passes the strict comparison.
  int last = -1;
  for (std::size_t i = from; i < to; ++i) {
    EXPECT_EQ(ev[i].stage, stage);
    EXPECT_GT(ev[i].percent, last);
    EXPECT_GE(ev[i].percent, lo);
    EXPECT_LE(ev[i].percent, hi);
    EXPECT_EQ(ev[i].message, "Downloading… " + std::to_string(ev[i].percent) + "%");
    last = ev[i].percent;
  }
  // The last percent must be the stage's end itself: 35 for the engine, 99 for the model. 100 is
  // kept for the final "done" event.
  EXPECT_EQ(last, hi);
}

TEST_F(WhisperSetup, ToolAndModelPresentOnlyReportsDone) {
  DownloadPeer peer;
  install_tool();
  testing::write_file(data / "models" / kWhisperModelFile, "model");
  ASSERT_TRUE(ensure_whisper_setup(*app).ok());
  EXPECT_EQ(progress(), (std::vector<SetupProgress>{{"done", 100, "Whisper is ready."}}));
  // The peer was given nothing to serve, and neither file may even be asked for when both are in
  // place.
  EXPECT_EQ(peer.requests(kWhisperArchive) + peer.requests(kWhisperModelFile), 0);
}

TEST_F(WhisperSetup, InstallsANestedArchiveIntoItsFolderAndTheModel) {
  DownloadPeer peer;
  peer.serve(kWhisperArchive, testing::tar_gz_of(kNestedEngine) + std::string());
  // Comfortably above the smallest size the setup takes for a model: in the tests below 999,999
  // bytes are refused and 1,000,000 pass.
  const std::string model = testing::pattern_bytes(1'300'000);
  peer.serve(kWhisperModelFile, model);
  ASSERT_FALSE(whisper_ready());

  auto r = ensure_whisper_setup(*app);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(whisper_ready());

  const fs::path bin = data / "bin" / "whisper";
  // Each file must land directly in bin/whisper, whatever its depth in the archive, and must not
  // be spilled into the parent bin folder.
  for (const char* f : {"whisper-cli", "whisper-server", "libwhisper.so.1", "libggml.so"}) {
    EXPECT_TRUE(fs::is_regular_file(bin / f)) << f;
    EXPECT_FALSE(fs::exists(data / "bin" / f)) << f;
  }
  EXPECT_FALSE(fs::exists(bin / "README.md"));
  EXPECT_FALSE(fs::exists(bin / "whisper-bench"));
  // After a success neither the unpacking folder nor the downloaded archive may remain. Some
  // failures do leave them, as the table further down shows.
  EXPECT_FALSE(fs::exists(data / "bin" / "_extract"));
  EXPECT_FALSE(fs::exists(data / kWhisperArchive));
  EXPECT_NE(fs::status(bin / "whisper-cli").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(testing::read_file(data / "models" / kWhisperModelFile), model);

  // A small archive gives few percent events; the model many: both rise to their stage's end.
  auto ev = progress();
  // The smallest possible run has five events: the engine's announcement, one engine percent, the
  // model's announcement, one model percent and "done".
  ASSERT_GE(ev.size(), 5u);
  EXPECT_EQ(ev.front(), (SetupProgress{"bin", 0, "Downloading the speech engine. This happens once."}));
  EXPECT_EQ(ev.back(), (SetupProgress{"done", 100, "Whisper is ready."}));
  // The first event of the model stage is its announcement, and its place splits the list into the
  // two downloads.
  auto model_at = std::find_if(ev.begin(), ev.end(), [](const SetupProgress& p) { return p.stage == "model"; });
  ASSERT_NE(model_at, ev.end());
  EXPECT_EQ(*model_at, (SetupProgress{"model", 40, "Downloading the speech model…"}));
  const std::size_t m = static_cast<std::size_t>(model_at - ev.begin());
  // The ranges leave out both announcements and the closing "done", whose messages are not
  // percents. Because the announcement at 40 is outside, the model's first percent may be 40 as
  // well.
  expect_rising(ev, 1, m, "bin", 0, 35);
  expect_rising(ev, m + 1, ev.size() - 1, "model", 40, 99);

  // A second run finds everything in place.
  sink->clear();
  // With both files in place the second run gives the single "done" event, and the request counts
  // stay at the one download each from the first run.
  ASSERT_TRUE(ensure_whisper_setup(*app).ok());
  EXPECT_EQ(progress().size(), 1u);
  EXPECT_EQ(peer.requests(kWhisperArchive), 1);
  EXPECT_EQ(peer.requests(kWhisperModelFile), 1);
}

TEST_F(WhisperSetup, ModelWithoutLengthGivesNoPercents) {
  DownloadPeer peer;
  install_tool();
  // Without a length there is no total to divide by, so just the stage announcements are sent. The
  // size is exactly the smallest that is accepted.
  peer.serve(kWhisperModelFile, testing::pattern_bytes(1'000'000), ServeOptions().no_length());
  ASSERT_TRUE(ensure_whisper_setup(*app).ok());
  // The engine's announcement comes even though the tool is already there: one missing part is
  // enough to send it.
  EXPECT_EQ(progress(), (std::vector<SetupProgress>{{"bin", 0, "Downloading the speech engine. This happens once."},
                                                     {"model", 40, "Downloading the speech model…"},
                                                     {"done", 100, "Whisper is ready."}}));
}

// Runs one setup per failure and checks the message, the files left and the files absent. A
// checksum mismatch removes the archive, while one that passed its check but cannot be unpacked,
// or lacks the tool, stays on disk.
TEST_F(WhisperSetup, FailuresAndWhatTheyLeave) {
  struct Case {
    const char* what;
    bool tool_present;
    std::function<void(DownloadPeer&)> serve;
    std::string error;  // exact, or a prefix when it ends in ": "
    std::vector<std::string> left;    // relative to the data folder
    std::vector<std::string> absent;
  };
  const std::string good = testing::tar_gz_of(kNestedEngine);
  std::string changed = good;
  // Flips a single bit in the middle. The length stays the same, so the size cannot give the
  // change away; the hash pinned from the good archive does.
  changed[changed.size() / 2] ^= 0x20;
  const Case cases[] = {
      {"a model of 999,999 bytes", true,
       [](DownloadPeer& p) { p.serve(kWhisperModelFile, testing::pattern_bytes(999'999)); },
       "The speech model download was too small — try again.", {}, {"models/ggml-large-v3-turbo.bin"}},
      {"an archive with one changed byte", false,
       [&](DownloadPeer& p) { p.serve(kWhisperArchive, changed, ServeOptions().pin(good)); },
       "The whisper-bin-ubuntu-x64.tar.gz download did not match its checksum — try again.", {},
       {kWhisperArchive, "whisper-bin-ubuntu-x64.tar.part", "bin/_extract", "bin/whisper/whisper-cli"}},
      {"an archive without the tool", false,
       [](DownloadPeer& p) { p.serve(kWhisperArchive, testing::tar_gz_of({{"x/libwhisper.so", "l"}})); },
       "The speech engine download did not include whisper-cli.", {"bin/_extract", kWhisperArchive}, {}},
      {"an archive bsdtar cannot read", false,
       [](DownloadPeer& p) { p.serve(kWhisperArchive, testing::pattern_bytes(5000)); },
       "Could not unpack the speech engine download.", {kWhisperArchive}, {"bin/whisper/whisper-cli"}},
      {"an engine not found on the server", false,
       [](DownloadPeer& p) { p.serve(kWhisperArchive, "x", ServeOptions().with_status(404)); },
       "Could not download whisper-bin-ubuntu-x64.tar.gz: the download server refused it (HTTP status 404). Try again later.",
       {}, {kWhisperArchive}},
      {"a redirect to http", false,
       [](DownloadPeer& p) { p.serve(kWhisperArchive, "x", ServeOptions().redirect_to("http://127.0.0.1:1/w")); },
       "Could not download whisper-bin-ubuntu-x64.tar.gz: ", {}, {kWhisperArchive}},
      {"a model with no pinned hash", true, [](DownloadPeer& p) { p.unpinned(kWhisperModelFile); },
       "No checked download of ggml-large-v3-turbo.bin in this build.", {}, {"models/ggml-large-v3-turbo.bin"}},
  };
  for (const Case& c : cases) {
    // gtest has already run SetUp once; running it again gives each case its own data folder, so
    // files left by one case cannot satisfy or spoil the next. The sink is shared by all cases and
    // has to be emptied by hand.
    SetUp();
    sink->clear();
    DownloadPeer peer;
    if (c.tool_present) install_tool();
    c.serve(peer);
    auto r = ensure_whisper_setup(*app);
    ASSERT_FALSE(r.ok()) << c.what;
    // A message that ends in ": " goes on with a reason this table does not fix, so the comparison
    // stops at the expected text's own length. The redirect case uses this.
    if (c.error.ends_with(" (") || c.error.ends_with(": ")) {
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.what << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
    for (const auto& f : c.left) EXPECT_TRUE(fs::exists(data / f)) << c.what << ": " << f;
    for (const auto& f : c.absent) EXPECT_FALSE(fs::exists(data / f)) << c.what << ": " << f;
    // Holds for the cases with the tool installed too, because the model is still missing there.
    EXPECT_FALSE(whisper_ready()) << c.what;
  }
}

TEST_F(WhisperSetup, AnArchiveThatFailedToUnpackIsReusedAfterCheckingIt) {
  DownloadPeer peer;
  const std::string archive = testing::tar_gz_of(kNestedEngine);
  peer.serve(kWhisperArchive, archive);
  peer.serve(kWhisperModelFile, testing::pattern_bytes(1'100'000));
  InstallOptions missing;
  // A path with no program behind it lets the download and its check succeed and makes the
  // unpacking step fail to start.
  missing.unpack_program = (testing::fresh_dir() / "no-such-bsdtar").string();
  auto r = ensure_whisper_setup(*app, missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Could not unpack the speech engine: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::exists(data / kWhisperArchive));

  // The default options bring the real bsdtar back. The archive kept by the failed run is used
  // again, so the request count below is still 1.
  ASSERT_TRUE(ensure_whisper_setup(*app).ok());
  EXPECT_EQ(peer.requests(kWhisperArchive), 1);
  EXPECT_TRUE(whisper_ready());
}

// Two setups race for the same files. Whichever comes second has to wait and then find the work
// done, so both report success while each file is requested once.
TEST_F(WhisperSetup, ConcurrentSetupsDownloadOnce) {
  DownloadPeer peer;
  peer.serve(kWhisperArchive, testing::tar_gz_of(kNestedEngine));
  peer.serve(kWhisperModelFile, testing::pattern_bytes(2'000'000));
  // Each thread writes its own status, and both are read after the joins, so no lock is needed
  // here.
  Status a, b;
  std::thread t1([&] { a = ensure_whisper_setup(*app); });
  std::thread t2([&] { b = ensure_whisper_setup(*app); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(peer.requests(kWhisperArchive), 1);
  EXPECT_EQ(peer.requests(kWhisperModelFile), 1);
}

TEST(WhisperSetupNames, SharedLibrariesAndPercents) {
  // A library name needs a stem and a lower-case .so, .dll or .dylib. After .so further parts may
  // follow if they are numbers: "libggml.so.0.9.4" passes, while "libx.so.1a" and the empty part
  // in "libx.so." do not.
  const std::pair<const char*, bool> names[] = {
      {"libwhisper.so", true},  {"libwhisper.so.1", true}, {"libggml.so.0.9.4", true}, {"ggml.dll", true},
      {"x.dylib", true},        {".so", false},            {"libx.so.", false},        {"libx.so.1a", false},
      {"notes.sour", false},    {"whisper-cli", false},    {"x.SO", false},
  };
  for (const auto& [n, want] : names) EXPECT_EQ(is_shared_library_name(n), want) << n;

  EXPECT_EQ(download_percent(0, 100, 40, 99), 40);
  EXPECT_EQ(download_percent(50, 100, 40, 99), 69);  // 29.5 truncated
  EXPECT_EQ(download_percent(100, 100, 40, 99), 99);
  EXPECT_EQ(download_percent(200, 100, 0, 35), 70);  // past the total: clamped only at 255
  // The result is the low end plus the done share of the range, cut to a whole number: a third of
  // 35 is 11.67, which gives 11.
  EXPECT_EQ(download_percent(1, 3, 0, 35), 11);
}

}  // namespace
}  // namespace vorda::engines
