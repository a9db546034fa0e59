/*
 * Exercises the path from a partly streamed JSON answer to the progress events a user sees, and
 * the lock around the model. Titles are picked out of the unfinished text, their list is turned
 * into a label and a detail, and an event goes out when that pair differs from the one held in a
 * key string. The caller owns the key, so it outlives a restart of the answer. Events go to a
 * recording sink, which lets the tests compare exact payloads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "organizer/llm_lock.h"
#include "organizer/organize_progress.h"
#include "organizer/stream_progress.h"
#include "runtime/state.h"

using namespace vorda::organizer;
using Texts = std::vector<std::string>;
using nlohmann::json;

namespace {

TEST(StreamProgress, PartialTitles) {
  struct Case {
    const char* text;
    Texts titles;
  };
  const std::vector<Case> cases = {
      {R"({"summary":"x","tit)", {}},
      {R"({"title" :  "Weekly sync", "topic_notes":[{"title":"Bud)", {"Weekly sync"}},
      {R"({"title":"A","topic_notes":[{"title":"B"}]})", {"A", "B"}},
      {R"({"title":"Untitled NOTE","x":{"title":"  "},"y":{"title":"untitled"},"subtitle":"S","title":"Z"})", {"Z"}},
      {R"({"title":"Say \"hi\"\tnow \u00e9 \/","title":"x"})", {"Say \"hi\"\tnow u00e9 /", "x"}},
      {R"({"title" 5, "title": 7, "title": "ok"})", {"ok"}},
      {R"({"title":")", {}},
      {R"({"title":"\)", {}},
      {"{\"title\"\xC2\xA0:\xE2\x80\x83\"Wide\"}", {"Wide"}},  // Unicode white space around the colon
  };
  for (const auto& c : cases) {
    EXPECT_EQ(partial_titles_from_stream(c.text), c.titles) << c.text;
  }
  // The first title belongs to the summary itself; from the second on the label turns to "Filing"
  // and the detail is the newest title.
  EXPECT_EQ(organize_progress_label({}), (ProgressLabel{"Writing summary", ""}));
  EXPECT_EQ(organize_progress_label({"S"}), (ProgressLabel{"Writing summary", "S"}));
  EXPECT_EQ(organize_progress_label({"S", "A", "B"}), (ProgressLabel{"Filing", "B"}));
}

// Reading piece by piece gives the titles of one whole scan at every step, whatever the cuts.
TEST(StreamProgress, PieceByPieceMatchesOneScan) {
  // Holds traps for a reader that resumes midway: an escaped "title" inside the summary text, a
  // title whose value is the word title, and multi-byte white space before a colon.
  const std::string answer =
      "{\"title\" : \"Weekly sync\",\"summary\":\"a \\\"title\\\": \\\"no\\\"\",\"topic_notes\":[{\"title\":\"Bud\\\\get\","
      "\"subtitle\":\"x\"},{\"title\"\xE2\x80\x83:\"Untitled\"},{\"title\": \"Roof \\n\\u00e9\"},{\"title\":\"title\"}]}";
  for (std::size_t step : {1u, 2u, 3u, 5u, 7u, 11u}) {
    StreamTitleReader reader;
    for (std::size_t end = 0; end <= answer.size(); end += step) {
      // Each read gets the whole text so far, not just the new piece.
      const std::string_view so_far = std::string_view(answer).substr(0, std::min(end, answer.size()));
      reader.read(so_far);
      ASSERT_EQ(reader.titles(), partial_titles_from_stream(so_far)) << step << " at " << end;
    }
    // The loop can stop up to step - 1 bytes short of the end, so the full answer is read once
    // more.
    reader.read(answer);
    EXPECT_EQ(reader.titles(), (Texts{"Weekly sync", "Bud\\get", "Roof \nu00e9", "title"}));
  }
}

// The sink must be declared before the app, because members are initialized in order and the app
// is created with it.
struct Events {
  std::shared_ptr<vorda::RecordingEventSink> sink = std::make_shared<vorda::RecordingEventSink>();
  std::shared_ptr<vorda::runtime::App> app = vorda::runtime::App::create(sink);
  std::vector<json> brain_work() const {
    std::vector<json> out;
    for (const auto& e : sink->events()) {
      if (e.name == "brain-work") out.push_back(e.payload);
    }
    return out;
  }
};

json work(const char* label, const char* detail) {
  return json{{"label", label}, {"detail", detail}, {"done", nullptr}, {"total", nullptr}};
}

TEST(OrganizeProgress, StreamedPiecesSendOneEventPerChange) {
  Events ev;
  std::string key = writing_summary_key();
  // The length is explicit because the key holds a NUL between label and detail: 15 characters,
  // the NUL and an empty detail make 16.
  ASSERT_EQ(key, std::string("Writing summary\0", 16));
  OrganizeProgressSink sink(*ev.app, key);
  // Six pieces give two events: the second piece closes "Weekly sync" and the fourth closes
  // "Budget". The subtitle and the untitled note change nothing.
  for (const char* piece : {R"({"title":"Weekly)", R"( sync","topic_notes":[{"title":"Bud)", R"(get")", R"(,"subtitle":"S")",
                            R"(},{"title":"Untitled note")", R"(}]})"}) {
    sink.append(piece);
  }
  EXPECT_EQ(ev.brain_work(), (std::vector<json>{work("Writing summary", "Weekly sync"), work("Filing", "Budget")}));
  EXPECT_EQ(key, std::string("Filing\0Budget", 13));
  EXPECT_EQ(sink.text(), R"({"title":"Weekly sync","topic_notes":[{"title":"Budget","subtitle":"S"},{"title":"Untitled note"}]})");

  // Another attempt starts reading from the beginning; the key stays, so an unchanged label is not sent again.
  sink.clear();
  // Both titles arrive in one append, so only the resulting pair, Filing and Budget, is compared
  // with the key, and it is already there.
  sink.append(R"({"title":"Budget","topic_notes":[{"title":"Budget"}]})");
  EXPECT_EQ(ev.brain_work().size(), 2u);
  sink.append("x");
  EXPECT_EQ(ev.brain_work().size(), 2u);
}

TEST(OrganizeProgress, KeyTellsLabelFromDetail) {
  Events ev;
  // The same characters split differently between label and detail make another key.
  std::string key = progress_key("Writing", " summaryX");
  report_organize_progress(*ev.app, key, R"({"title":"X")");
  EXPECT_EQ(ev.brain_work(), (std::vector<json>{work("Writing summary", "X")}));
  report_organize_progress(*ev.app, key, R"({"title":"X","more")");
  EXPECT_EQ(ev.brain_work().size(), 1u);

  // Direct events are not compared with a key, and even an empty label is sent.
  brain_work_event(*ev.app, "Filing", "Roof", 2, 3);
  brain_work_event(*ev.app, "", "");
  const auto all = ev.brain_work();
  EXPECT_EQ(all[1], (json{{"label", "Filing"}, {"detail", "Roof"}, {"done", 2}, {"total", 3}}));
  EXPECT_EQ(all[2], work("", ""));
}

TEST(OrganizeProgress, AnswerIsKeptUpToItsBound) {
  Events ev;
  std::string key = writing_summary_key();
  OrganizeProgressSink sink(*ev.app, key);
  sink.append(R"({"title":"Big","summary":")");
  const std::string filler(kMaxAnswerBytes, 'a');
  // Leaves exactly one byte free below the bound, too little for the two-byte character that
  // follows.
  sink.append(filler.substr(0, kMaxAnswerBytes - sink.text().size() - 1));
  sink.append("\xC3\xA9");  // would cross the bound in the middle of the character
  // The free byte stays unused: after a piece has been cut, later ones are not added, so "Late"
  // never becomes a title.
  sink.append(R"(","topic_notes":[{"title":"Late"}]})");
  EXPECT_EQ(sink.text().size(), kMaxAnswerBytes - 1);
  EXPECT_TRUE(sink.text().ends_with("aaa"));
  EXPECT_EQ(ev.brain_work(), (std::vector<json>{work("Writing summary", "Big")}));
}

// The exception destroys the guard during unwinding, which poisons the mutex. The next lock() then
// returns an error instead of throwing or blocking.
TEST(LlmLock, PoisonedByAFailedHolder) {
  vorda::PoisonMutex lock(kLlmLockPoisoned);  // the process-wide one stays usable for other tests
  EXPECT_THROW(
      {
        auto g = lock.lock();
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  auto again = lock.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "llm lock poisoned");
  EXPECT_EQ(llm_lock().poisoned_text(), "llm lock poisoned");
  EXPECT_EQ(&llm_lock(), &llm_lock());
}

}  // namespace
