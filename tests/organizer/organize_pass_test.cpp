/*
 * Runs whole organizer passes against a scripted chat peer and checks the result, the requests
 * sent and the progress events emitted. The fixture points every job at the peer; a test scripts
 * the streamed pieces, calls run(), then reads the result, peer.requests() and brain_work(). An
 * answer that cannot be read leads to one more request with a shorter prompt, whereas a failed
 * first stream ends the pass at once. Peer, event sink and progress key live as long as one test,
 * so requests and events add up over several runs. The lock test stands outside the fixture
 * because it needs its own process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/engine_choice.h"
#include "organizer/llm_lock.h"
#include "organizer/organize_pass.h"
#include "organizer/organize_progress.h"
#include "rules/lenses.h"
#include "runtime/state.h"
#include "support/chat_peer.h"

using namespace vorda::organizer;
using namespace vorda::rules;
using nlohmann::json;
using vorda::testing::ChatPeer;

namespace organize_pass_test {

OrganizerPromptInput pass_input() {
  OrganizerPromptInput in;
  in.organize_text = "Weekly sync. We talked about the budget.";
  in.prior_actions_json = "[]";
  in.prior_mind_map_json = "[]";
  in.modes_block = active_modes_text({});
  in.lenses_block = available_lenses_text({});
  in.projects_block = "(none)";
  return in;
}

// The expected payload of one progress event. The null done and total are part of the comparison,
// so an event that omits these keys does not match.
json work(const char* label, const char* detail) {
  return json{{"label", label}, {"detail", detail}, {"done", nullptr}, {"total", nullptr}};
}

class OrganizePass : public ::testing::Test {
 protected:
  void SetUp() override { peer.use_for_every_job(); }
  // The engine choice is process-wide, so it is reset before another test can inherit this peer.
  void TearDown() override { vorda::engines::reset_engine_state(); }

  // The pass updates key in place, so a second run in the same test starts from the progress the
  // first one left.
  vorda::Result<OrganizeResult> run() { return organize_transcript_window(pass_input(), *app, key); }
  // Keeps the emission order and leaves out events of other names, so comparing whole lists also
  // catches repeated or misplaced progress.
  std::vector<json> brain_work() const {
    std::vector<json> out;
    for (const auto& e : events->events()) {
      if (e.name == "brain-work") out.push_back(e.payload);
    }
    return out;
  }

  ChatPeer peer;
  std::shared_ptr<vorda::RecordingEventSink> events = std::make_shared<vorda::RecordingEventSink>();
  std::shared_ptr<vorda::runtime::App> app = vorda::runtime::App::create(events);
  std::string key = writing_summary_key();
};

// The pieces break inside titles, "Bud" and then "get", so a title can be reported only once its
// closing quote has arrived. The answer holds no mind map, yet the result gets a root labelled
// with the title.
TEST_F(OrganizePass, StreamedAnswerBecomesTheResultWithItsProgress) {
  peer.script({ChatPeer::answer({R"({"title":"Weekly)", R"( sync","topic_notes":[{"title":"Bud)", R"(get")",
                           R"(,"subtitle":"S","summary":"Spend less.","tags":[" Money "]},{"title":"Untitled note")",
                           R"(,"summary":"Loose end."}]})"})});
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->title, "Weekly sync");
  ASSERT_EQ(r->topic_notes.size(), 2u);
  EXPECT_EQ(r->topic_notes[0].title, "Budget");
  EXPECT_EQ(r->topic_notes[0].tags, (std::vector<std::string>{"money"}));
  EXPECT_EQ(r->topic_notes[1].title, "Untitled note");
  ASSERT_EQ(r->mind_map.size(), 1u);
  EXPECT_EQ(r->mind_map[0].label, "Weekly sync");

  // The "Writing summary" the caller already showed is not repeated; "Untitled note" and the
  // `subtitle` key never count as titles.
  EXPECT_EQ(brain_work(), (std::vector<json>{work("Writing summary", "Weekly sync"), work("Filing", "Budget")}));
  // The key joins label and detail with a NUL byte. The explicit length, 6 + 1 + 6 = 13, keeps the
  // string from ending at that byte.
  EXPECT_EQ(key, std::string("Filing\0Budget", 13));

  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["stream"], true);
  EXPECT_EQ(reqs[0]["max_tokens"], kOrganizeTokens);
  EXPECT_TRUE(peer.system_turn(0).starts_with("You are vorda's live organizer.")) << peer.system_turn(0).substr(0, 60);
}

TEST_F(OrganizePass, AnUnusableAnswerIsAskedForOnceMoreWithTheShortPrompt) {
  // A lone action item twice: both attempts are refused and the pass gives up until the next one.
  peer.script({ChatPeer::answer({R"({"text":"x",)", R"("done":false})"})});
  auto r = run();
  ASSERT_FALSE(r.ok());
  // Both attempts failed, so the message carries the first error and then the second after "|
  // retry:".
  EXPECT_EQ(r.error(), "Organizer JSON unusable (will retry next pass): JSON parse error:  | retry: JSON parse error: ");
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_TRUE(peer.system_turn(1).starts_with("Return ONLY one JSON object with keys: title, summary, categories, "
                                              "action_items, mind_map, topic_notes."))
      << peer.system_turn(1).substr(0, 80);



}

// The retry is parsed on its own, without the refused first text in front of it, and words before
// its JSON object are tolerated. The title is reported as progress just as on a first attempt.
TEST_F(OrganizePass, TheRetryAnswerStandsAndIsReadFromItsBeginning) {
  peer.script({ChatPeer::answer({"Sorry, I cannot help with ", "that."}),
               ChatPeer::answer({R"(Here: {"title":"Roof","summary":"Fix the roof.")", R"(,"topic_notes":[]})"})});
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->title, "Roof");
  EXPECT_EQ(r->summary, "Fix the roof.");
  EXPECT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(brain_work(), (std::vector<json>{work("Writing summary", "Roof")}));
}

TEST_F(OrganizePass, StreamFailures) {
  // The first stream fails: its error ends the pass, the short prompt is never sent.
  peer.script({ChatPeer::failure(500, "boom")});
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cloud engine HTTP 500: boom");
  EXPECT_EQ(peer.requests().size(), 1u);

  // An unusable first answer and a failed retry: the stream's error is the retry error.
  peer.script({ChatPeer::answer({"no json here"}), ChatPeer::failure(503, "busy")});
  r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Organizer JSON unusable (will retry next pass): No JSON object in model output: no json here"
                       " | retry: cloud engine HTTP 503: busy");
  // The peer counts over the whole test: one request from the first pass and two from this one. No
  // title was ever streamed, so no progress was emitted either.
  EXPECT_EQ(peer.requests().size(), 3u);
  EXPECT_TRUE(brain_work().empty());
}

TEST_F(OrganizePass, ALongAnswerIsReadAsCutOffAtTheBound) {
  // The title comes first; the summary runs past the bound, so the topic after it is never seen.
  const std::string head = R"({"title":"Big","summary":")";
  peer.script({ChatPeer::answer({head, std::string(kMaxAnswerBytes, 'a'),
                           R"(","topic_notes":[{"title":"Late","summary":"after the bound"}]})"})});
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().substr(0, 200);
  EXPECT_EQ(r->title, "Big");
  // The bound covers the whole answer, not just the summary. The 26 bytes of head use up part of
  // it, and the unfinished summary is kept with what remains.
  EXPECT_EQ(r->summary, std::string(kMaxAnswerBytes - head.size(), 'a'));
  EXPECT_TRUE(r->topic_notes.empty());
  EXPECT_EQ(brain_work(), (std::vector<json>{work("Writing summary", "Big")}));
}

TEST(OrganizePassLock, APoisonedLockSendsNothing) {
  // Poisoning is for good, so it happens in a child process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the child afresh and runs this statement there, leaving the
  // parent's lock usable. The child reports through its exit code, 0 only if the pass failed with
  // the lock error, sent no request and emitted no event.
  EXPECT_EXIT(
      {
        ChatPeer peer;
        peer.use_for_every_job();
        peer.script({ChatPeer::answer({R"({"title":"T","summary":"S"})"})});
        try {
          // The guard is released while the exception unwinds, and that is what poisons the lock;
          // a normal release would not.
          auto g = llm_lock().lock();
          throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        auto events = std::make_shared<vorda::RecordingEventSink>();
        auto app = vorda::runtime::App::create(events);
        std::string key = writing_summary_key();
        auto r = organize_transcript_window(pass_input(), *app, key);
        const bool as_expected = !r.ok() && r.error() == "llm lock poisoned" && peer.requests().empty() &&
                                 events->events().empty();
        std::exit(as_expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace organize_pass_test
