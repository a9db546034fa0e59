// The blocking completion's one-shot fallback against the fake `llama-cli`
// (tests/fakes/llama_cli.cpp) and loopback peers on the chat port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/data_dir.h"
#include "organizer/blocking_completion.h"
#include "organizer_support.h"
#include "support/http_peer.h"

namespace {

namespace vt = vorda::testing;
using namespace vorda::organizer;
using nlohmann::json;

// The error text these tests expect from the failed warm engine. A refusal for a healthy server or
// a ready cloud engine returns it unchanged, and the low-memory refusal appends it to its own
// sentence.
constexpr const char* kEngineError = "llm_server not initialized";

// Each test starts with a failing local engine and 14.0 GB free, the lowest figure here that still
// lets the runner start (13.99 is refused). Without a change by the test, llm_complete therefore
// reaches the one-shot runner.
class Fallback : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::failing_local_engine(14.0);
    set_runner_tuning({});
  }
  // Runner tuning, engine state and the machine figures outlive a test object, so a limit or cloud
  // setting left here would reach the next test.
  void TearDown() override {
    set_runner_tuning({});
    vorda::engines::reset_engine_state();
    vorda::platform::set_machine(nullptr);
  }
  // Needs XDG_RUNTIME_DIR to be set, since a path cannot be built from a null pointer.
  std::filesystem::path runtime() const { return std::getenv("XDG_RUNTIME_DIR"); }
  std::string runner_model() const { return runner.model.string(); }
  vt::FakeRunner runner;
};

// The whole command line in order, as JSON arrays compare element by element. The 900 is the token
// limit the tests pass to llm_complete.
json expected_args(const std::string& model, const std::string& prompt_file, bool gpu) {
  json a = json::array({"-m", model, "-n", "900"});
  // The one difference between the two runs: 18 arguments with this pair, 16 without. `--main-gpu
  // 0` stays in both.
  if (gpu) a.insert(a.end(), {"-ngl", "99"});
  for (const char* s : {"--main-gpu", "0", "-c", "8192", "--temp", "0.2", "-f"}) a.push_back(s);
  a.push_back(prompt_file);
  for (const char* s : {"--no-conversation", "--no-display-prompt", "-st", "--simple-io"}) a.push_back(s);
  return a;
}

TEST_F(Fallback, GpuRunFailsThenTheCpuRetryAnswersWithItsOwnOutput) {
  // Lists go by run: the first prints "gpu answer" and exits with 1, the second prints white space
  // and exits with 0. An answer taken from the failed run would show up as "gpu answer".
  runner.control({{"exitCodes", {1, 0}}, {"stdout", {"gpu answer", "  \n\t "}}});
  vt::LogCapture logs("organizer");
  const std::string prompt = "<|im_start|>user\nsecret transcript ✓<|im_end|>\n";
  auto r = llm_complete(runner.engine(), prompt, 900);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "");  // white space only: an empty answer, still a success

  auto argv = runner.argv();
  ASSERT_EQ(argv.size(), 2u);
  auto prompts = runner.prompts();
  ASSERT_EQ(prompts.size(), 2u);
  const std::string file = prompts[0]["path"];
  EXPECT_EQ(std::filesystem::path(file).parent_path(), runtime());
  EXPECT_TRUE(std::filesystem::path(file).filename().string().starts_with("vorda-prompt-"));
  EXPECT_EQ(argv[0], expected_args(runner.model.string(), file, true));
  EXPECT_EQ(argv[0].size(), 18u);
  EXPECT_EQ(argv[1], expected_args(runner.model.string(), file, false));
  EXPECT_EQ(argv[1].size(), 16u);
  // Both runs read one prompt file, readable and writable by its owner alone, so it must outlive
  // the first failure and go only after the retry.
  for (const auto& p : prompts) {
    EXPECT_EQ(p["mode"], "600");
    EXPECT_EQ(p["prompt"], prompt);
    EXPECT_EQ(p["path"], file);
  }
  EXPECT_TRUE(vt::files_in(runtime()).empty());
  EXPECT_TRUE(logs.saw("warm llm down (llm_server not initialized) — one-shot llama-cli fallback (14.0 GB RAM free)"));
}

// Current llama.cpp releases moved the one-shot mode from llama-cli (which now refuses
// --no-conversation) to llama-completion: the runner is llama-completion where the install
// has it, and llama-cli only of a release that still takes the one-shot arguments.
TEST_F(Fallback, TheInstalledReleasesOneShotProgramAnswers) {
  auto dir = vorda::runtime::llama_bin_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  // One fake under both names; as llama-cli it refuses `--no-conversation` unless its control file
  // sets `olderRelease`.
  for (const char* name : {"llama-cli", "llama-completion"}) {
    std::filesystem::copy_file(vt::binary_dir() / "fakes" / "llama_cli", *dir / name);
  }
  vt::write_file(*dir / "fake-llama-cli.json", json({{"stdout", "the answer"}}).dump());
  // This local hides the fixture's `runner`, which is why the model path comes from
  // runner_model(): that still reads the member.
  auto runner = vorda::runtime::llama_cli_path();
  ASSERT_TRUE(runner.ok()) << runner.error();
  EXPECT_EQ(runner->filename(), "llama-completion");
  auto r = llm_complete({runner->string(), runner_model()}, "p", 900);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "the answer");

  // The path is looked up again after the removal, so a lookup that remembered its first answer
  // would fail here.
  std::filesystem::remove(*dir / "llama-completion");
  runner = vorda::runtime::llama_cli_path();
  ASSERT_EQ(runner->filename(), "llama-cli");
  r = llm_complete({runner->string(), runner_model()}, "p", 900);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "llama failed: error: invalid argument: --no-conversation\n");

  vt::write_file(*dir / "fake-llama-cli.json", json({{"stdout", "older"}, {"olderRelease", true}}).dump());
  r = llm_complete({runner->string(), runner_model()}, "p", 900);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "older");
}

TEST_F(Fallback, OutcomesOfTheRunner) {
  struct Case {
    json control;
    bool ok;
    std::string text;
    // Runs of the fake, the CPU retry included: 1 when the first succeeds, 2 when it fails,
    // whatever the retry's outcome.
    std::size_t starts;
  };
  const std::vector<Case> cases = {
      {{{"stdout", "  the answer\n"}}, true, "the answer", 1},
      {{{"exitCodes", {2, 0}}, {"stdout", {"from the gpu", "from the cpu"}}}, true, "from the cpu", 2},
            // the retry's standard error, untrimmed (after the fake's load log)
      {{{"exitCodes", {1}}, {"stdout", "x"}, {"stderr", "out of memory \n"}}, false, "out of memory \n", 2},
  };
  for (const auto& c : cases) {
    // The fake adds a line to this log for each run, so without the removal a case would also
    // count the runs of those before it.
    std::filesystem::remove(runner.dir / "fake-llama-cli-argv.log");
    runner.control(c.control);
    auto r = llm_complete(runner.engine(), "p", 900);
    ASSERT_EQ(r.ok(), c.ok) << c.control.dump() << (r.ok() ? *r : r.error());
    if (c.ok) {
      EXPECT_EQ(*r, c.text) << c.control.dump();
    } else {
      // A failed case fixes only the two ends of the error: the load log at its start and the
      // runner's own message, with its trailing space and newline, at its end.
      EXPECT_TRUE(r.error().starts_with("llama failed: build: ")) << r.error();
      EXPECT_TRUE(r.error().ends_with(c.text)) << r.error();
    }
    EXPECT_EQ(runner.argv().size(), c.starts) << c.control.dump();
    EXPECT_TRUE(vt::files_in(runtime()).empty());
  }
}

TEST_F(Fallback, RunnerOutputIsCappedAtOneMebibyte) {
  // Excess output is cut off and does not fail the run. The filler is not white space, so trimming
  // cannot alter the size compared below.
  runner.control({{"stdout", std::string(kRunnerOutputCap + 5000, 'a')}});
  auto r = llm_complete(runner.engine(), "p", 900);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), kRunnerOutputCap);
}

TEST_F(Fallback, RunnerThatCannotStart) {
  auto engine = runner.engine();
  engine.runner = (runner.dir / "missing-llama-cli").string();
  auto r = llm_complete(engine, "p", 900);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to run llama: ")) << r.error();
  EXPECT_TRUE(vt::files_in(runtime()).empty());
}

TEST_F(Fallback, TheServerProgramIsNeverRunAsTheRunner) {
  auto engine = runner.engine();
  // A working copy of the fake that would log its arguments if started, so the empty log shows
  // that the refusal came before any start.
  std::filesystem::copy_file(runner.exe, runner.dir / "llama-server");
  engine.runner = (runner.dir / "llama-server").string();
  EXPECT_EQ(llm_complete(engine, "p", 900).error(), vorda::runtime::tool_missing_text("llama-cli", "llama"));
  EXPECT_TRUE(runner.argv().empty());
}

TEST_F(Fallback, RefusedWithTooLittleFreeMemory) {
  // Just under the limit of 14, yet one decimal rounds it to the "14.0 GB" expected in the log
  // line.
  vt::failing_local_engine(13.99);
  vt::LogCapture logs("organizer");
  EXPECT_EQ(llm_complete(runner.engine(), "p", 900).error(),
            std::string("LLM server down and too little free RAM for CLI fallback: ") + kEngineError);
  EXPECT_TRUE(logs.saw("llama-cli fallback refused: only 14.0 GB RAM free (need ~14 GB for the model)"));
  EXPECT_TRUE(runner.argv().empty());
}

TEST_F(Fallback, UnmeasuredMemoryAllowsTheRunner) {
  // Replaces the 14.0 GB of SetUp with figures that hold no measurement; an unknown amount must
  // not count as too little.
  vorda::platform::set_machine(std::make_shared<vorda::platform::FixedMachine>(vorda::platform::MachineFigures{}));
  runner.control({{"stdout", "fine"}});
  EXPECT_EQ(*llm_complete(runner.engine(), "p", 900), "fine");
}

TEST_F(Fallback, RefusedWhileTheChatServerIsHealthy) {
  vt::HttpPeer peer;
  peer.server().Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  peer.start();
  auto t = vorda::engines::local_server_tuning();
  t.chat_port = peer.port();
  vorda::engines::set_local_server_tuning(t);
  vt::LogCapture logs("organizer");
  EXPECT_EQ(llm_complete(runner.engine(), "p", 900).error(), kEngineError);
  EXPECT_TRUE(logs.saw(std::string("llama-cli fallback refused: llama-server is healthy, error was: ") + kEngineError));
  EXPECT_TRUE(runner.argv().empty());
}

TEST_F(Fallback, RefusedSilentlyWhileACloudEngineIsReady) {
  vorda::engines::apply_engine_settings({"cloud", "https://example.invalid/v1", "sk-1", "gpt-4o"});
  vorda::engines::set_think_jobs(vorda::engines::think_jobs_for_engine("local"));
  vt::LogCapture logs("organizer");
  EXPECT_EQ(llm_complete(runner.engine(), "p", 900).error(), kEngineError);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(runner.argv().empty());
}

TEST_F(Fallback, AHungRunnerIsKilledAtTheLimitAndTheNextCallerGoesOn) {
  // The limit leaves the runner time to start and log its arguments on a loaded machine (it
  // then hangs until it is killed).
  set_runner_tuning({std::chrono::milliseconds(5000)});
  runner.control({{"hang", true}});
  std::atomic<bool> first_done{false};
  // Not atomic: the thread writes it, so it may be read only after the join.
  vorda::Result<std::string> first = vorda::err("not run");
  std::thread t([&] {
    first = llm_complete(runner.engine(), "p", 900);
    first_done = true;
  });
  // The second caller waits for the lock while the first runner hangs. Its own run has a
  // generous limit; the first keeps the limit it started with.
  while (runner.argv().empty() && !first_done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait also ends if the first call returns without a start. The join must come before FAIL
  // leaves the function, because destroying a joinable thread ends the process.
  if (runner.argv().empty()) {
    t.join();
    FAIL() << "the runner never logged its arguments: " << (first ? *first : first.error());
  }
  set_runner_tuning({std::chrono::milliseconds(120'000)});
  // A runner with its own folder and control file, so it does not hang and its run stays out of
  // the first one's log.
  vt::FakeRunner second;
  second.control({{"stdout", "second"}});
  auto r = llm_complete(second.engine(), "p", 900);
  // Checked before the join, after which it would hold whatever the order of the two calls.
  EXPECT_TRUE(first_done.load());
  t.join();
  EXPECT_EQ(first.error(), "llama failed: timed out after 5 s");
  EXPECT_EQ(runner.argv().size(), 1u);  // no CPU retry after a time-out
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "second");
  EXPECT_TRUE(vt::files_in(runtime()).empty());
}

TEST(PromptFiles, TheDataFolderWithoutARuntimeFolder) {
  setenv("APPDATA", vt::fresh_dir("appdata").c_str(), 1);
  // A copy, because the pointer from getenv may not outlive the unsetenv below.
  const std::string keep = std::getenv("XDG_RUNTIME_DIR");
  unsetenv("XDG_RUNTIME_DIR");
  auto dir = prompt_file_dir();
  // Put back before the first assertion, so that a failing ASSERT cannot leave later tests without
  // a runtime folder.
  setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, *vorda::runtime::resolve_data_dir());
}

}  // namespace
