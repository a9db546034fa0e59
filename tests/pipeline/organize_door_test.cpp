// The notes door of the scheduling service (a loopback peer in its place) and the projects made
// from the organizer's repeated suggestions.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "integrations/notes_door.h"
#include "integrations/service_http.h"
#include "organize_fixture.h"
#include "pipeline/auto_projects.h"
#include "records/calendar_event.h"
#include "store/note_updates.h"
#include "store/notes.h"
#include "store/secrets.h"
#include "store/settings.h"
#include "support/http_peer.h"
#include "taskstore/projects.h"

namespace store = vorda::store;
namespace taskstore = vorda::taskstore;
namespace integrations = vorda::integrations;
namespace records = vorda::records;
namespace organizer = vorda::organizer;
namespace pipeline = vorda::pipeline;
using vorda::Status;
using vorda::testing::ChatPeer;
using nlohmann::json;

namespace organize_door_test {

// The service's notes door: records each post and answers as the test says.
struct Door {
  struct Post {
    std::string authorization;
    json body;
  };
  // Registers the route before the peer starts, then points the service address at the peer. The
  // override is shared by the whole process, so the destructor has to clear it or later tests
  // would post to a peer that is gone.
  Door() {
    peer.server().Post(integrations::kNotesDoorPath, [this](const httplib::Request& req, httplib::Response& res) {
      // httplib runs handlers on its own threads, so the list is filled under a lock.
      std::lock_guard lock(mu);
      // Parsing with exceptions off turns a malformed body into a discarded value instead of
      // throwing inside the handler.
      posts.push_back({req.get_header_value("Authorization"), json::parse(req.body, nullptr, false)});
      res.status = status;
      res.set_content(answer, "application/json");
    });
    peer.start();
    integrations::set_service_overrides(peer.url("/"), "");
  }
  ~Door() { integrations::set_service_overrides("", ""); }
  vorda::testing::HttpPeer peer;
  std::mutex mu;
  std::vector<Post> posts;
  // Status and answer are read at each request, so a test can change them between two pushes.
  int status = 200;
  std::string answer = R"({"kelpwiseNoteId":512})";
};

class NotesDoor : public vorda::testing::OrganizeFixture {
 protected:
  void SetUp() override {
    OrganizeFixture::SetUp();
    note("n1", "Shed", "Shed roof plans.");
    // The spaces around the key are deliberate: the header is expected to carry it trimmed, as
    // "Bearer key-123".
    ASSERT_TRUE(store::set_secret(*db, "kelpwise_mcp_key", " key-123 ").ok());
  }
  // Starts from an event whose note gets sent and lets the caller alter it last, so a case that
  // changes one field shows the effect of that field alone.
  void event(const std::function<void(records::CalendarEvent&)>& change) {
    records::CalendarEvent e;
    e.id = "ev1";
    e.title = "Visit";
    e.start = "2026-03-05T09:00:00+02:00";
    e.end = "2026-03-05T10:00:00+02:00";
    e.projectId = 7;
    e.projectName = "Garden";
    e.source = "kelpwise-calendar";
    change(e);
    ASSERT_TRUE(store::set_note_calendar_json(*db, "n1", records::write_calendar_event_json(e)).ok());
  }
  std::string stored_id() { return store::get_note(*db, "n1")->kelpwise_note_id; }
  Door door;
};

TEST_F(NotesDoor, PostsTheNoteAndKeepsTheAnsweredId) {
  event([](records::CalendarEvent&) {});
  integrations::push_note_to_notes_door(*db, "n1");
  ASSERT_EQ(door.posts.size(), 1u);
  EXPECT_EQ(door.posts[0].authorization, "Bearer key-123");
  const json& b = door.posts[0].body;
  // The exact count makes the test fail when a field is added to the post, not just when one is
  // lost.
  EXPECT_EQ(b.size(), 6u);
  EXPECT_EQ(b["projectId"], 7);
  EXPECT_EQ(b["vordaNoteId"], "n1");
  EXPECT_EQ(b["content"], "Shed roof plans.");  // the summary already begins with the title
  EXPECT_EQ(b["recordedAt"], "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(b["source"], "vorda");
  // The address is the event's project name, not its title "Visit".
  EXPECT_EQ(b["address"], "Garden");
  // The answer holds the number 512; the note keeps it as text.
  EXPECT_EQ(stored_id(), "512");
}

TEST_F(NotesDoor, Answers) {
  event([](records::CalendarEvent&) {});
  struct Case {
    int status;
    std::string answer;
    std::string stored;
    const char* log;
  };
  // "id" is used when "kelpwiseNoteId" is absent, but a "kelpwiseNoteId" of the wrong type does
  // not fall back to it: "99" beside 5 stores nothing. Zero and 3.0 are turned down too. An error
  // status wins over the body, so the 404 stores nothing although its id is well formed.
  for (const Case& c : {Case{200, R"({"id":77})", "77", nullptr},
                        Case{200, R"({"kelpwiseNoteId":"99","id":5})", "", nullptr},
                        Case{200, R"({"kelpwiseNoteId":0})", "", nullptr},
                        Case{200, R"({"kelpwiseNoteId":3.0})", "", nullptr},
                        Case{200, "not json", "", nullptr},
                        Case{404, R"({"kelpwiseNoteId":1})", "", "kelpwise notes door is not on yet"},
                        Case{501, "", "", "kelpwise notes door is not on yet"},
                        Case{500, "", "", "kelpwise notes push: HTTP status 500 for url ("}}) {
    vorda::testing::LogCapture log("calendar");
    // Empties the id first, or the 77 stored by the first case would still be there in the next
    // ones.
    ASSERT_TRUE(store::set_kelpwise_note_id(*db, "n1", "").ok());
    door.status = c.status;
    door.answer = c.answer;
    integrations::push_note_to_notes_door(*db, "n1");
    EXPECT_EQ(stored_id(), c.stored) << c.answer;
    if (c.log) {
      EXPECT_TRUE(log.saw(c.log)) << c.status;
    }
  }
}

TEST_F(NotesDoor, NotesThatAreNotSent) {
  // The upper-case "KELPWISE" shows that the source is compared without regard to case. A project
  // id of 0 counts as no project, the same as an unset one.
  for (const auto& change : std::vector<std::function<void(records::CalendarEvent&)>>{
           [](records::CalendarEvent& e) { e.source = "KELPWISE"; },
           [](records::CalendarEvent& e) { e.projectId = 0; },
           [](records::CalendarEvent& e) { e.projectId.reset(); }}) {
    event(change);
    integrations::push_note_to_notes_door(*db, "n1");
  }
  EXPECT_TRUE(door.posts.empty());

  // A note whose title another program stored in bytes that are not UTF-8: the door would keep
  // (and give back) a U+FFFD form in place of the title as stored.
  event([](records::CalendarEvent&) {});
  // The cast makes SQLite store the bytes as text without checking them; the byte ff never occurs
  // in UTF-8.
  sql("UPDATE notes SET title=CAST(x'53686564ff' AS TEXT) WHERE id='n1'");
  integrations::push_note_to_notes_door(*db, "n1");
  EXPECT_TRUE(door.posts.empty());
  // Title and note id are read as one string, so this also shows that no id was stored.
  EXPECT_EQ(text_of("SELECT hex(title) || kelpwise_note_id FROM notes WHERE id='n1'"), "53686564FF");
  // The title is made readable again, so that the blank key is the only thing holding back the
  // next push.
  sql("UPDATE notes SET title='Shed' WHERE id='n1'");

  // No key: nothing is sent either.
  event([](records::CalendarEvent&) {});
  ASSERT_TRUE(store::set_secret(*db, "kelpwise_mcp_key", "  ").ok());
  integrations::push_note_to_notes_door(*db, "n1");
  EXPECT_TRUE(door.posts.empty());
  EXPECT_EQ(stored_id(), "");
}

TEST(NotesDoorContent, Table) {
  using integrations::note_push_content;
  // The summary is preferred to the transcript, which steps in when the summary is blank, as in
  // the next row. The parts are trimmed, and a title the text already begins with is not put
  // before it again.
  EXPECT_EQ(note_push_content(" T ", " S ", "tr"), "T\n\nS");
  EXPECT_EQ(note_push_content("T", "  ", " the transcript "), "T\n\nthe transcript");
  EXPECT_EQ(note_push_content("Shed", "Shed roof.", ""), "Shed roof.");
  EXPECT_EQ(note_push_content("", "S", ""), "S");
  EXPECT_EQ(note_push_content("T", "", ""), "T");
}

// ---- automatic projects ----

class AutoProjects : public vorda::testing::OrganizeFixture {
 protected:
  // One call stands for one organizer pass, with a topic note for each name. That matters because
  // suggestions are counted per pass.
  void suggest(const std::vector<std::string>& names) {
    std::vector<organizer::TopicNote> topics;
    for (const auto& n : names) {
      organizer::TopicNote t;
      t.project_suggestion = n;
      topics.push_back(t);
    }
    pipeline::count_project_suggestions(*db, topics);
  }
  // The marker tells a setting that was never written from one stored empty.
  std::string setting(const char* key) { return store::get_setting(*db, key)->value_or("<none>"); }
  std::size_t projects() { return taskstore::list_projects(*db)->size(); }
};

TEST_F(AutoProjects, CountsOncePerPassAndCreatesOnTheSecond) {
  // Three spellings trim and lower-case to the same key and count as one. "ab" and the empty name
  // are not counted at all.
  suggest({"Garden Shed", "garden shed ", "Garden Shed", "ab", ""});
  EXPECT_EQ(setting(pipeline::kSuggestionCountsSetting), R"({"garden shed":1})");
  EXPECT_EQ(projects(), 0u);
  suggest({"GARDEN SHED"});
  EXPECT_EQ(projects(), 1u);
  // The project takes its name as the deciding suggestion wrote it; the lower-case form serves
  // only as the key for counting.
  EXPECT_EQ(taskstore::list_projects(*db)->at(0).name, "GARDEN SHED");
  EXPECT_EQ(setting(pipeline::kAutoProjectCountSetting), "1");
  // An existing project's name is no longer counted.
  suggest({" garden shed"});
  // The count stays at the 2 reached in the second pass; counting again would have made it 3.
  EXPECT_EQ(setting(pipeline::kSuggestionCountsSetting), R"({"garden shed":2})");
}

TEST_F(AutoProjects, TheCapAndUnreadableSettings) {
  ASSERT_TRUE(store::set_setting(*db, pipeline::kSuggestionCountsSetting, "[1,2]").ok());
  ASSERT_TRUE(store::set_setting(*db, pipeline::kAutoProjectCountSetting, "12").ok());
  vorda::testing::LogCapture log("pipeline");
  suggest({"Roof"});
  suggest({"Roof"});
  // The unreadable "[1,2]" was taken as no counts, so two passes give 2. The count is kept even
  // though the cap stopped the project.
  EXPECT_EQ(setting(pipeline::kSuggestionCountsSetting), R"({"roof":2})");
  EXPECT_EQ(projects(), 0u);
  EXPECT_TRUE(log.saw("project suggestion 'Roof' hit threshold but auto-create cap (12) reached"));

  ASSERT_TRUE(store::set_setting(*db, pipeline::kAutoProjectCountSetting, "+11").ok());
  // "+11" is read as 11, one below the cap. Roof has already reached the threshold, so one more
  // pass creates it and brings the counter to 12, which then stops Porch.
  suggest({"Roof"});
  EXPECT_EQ(projects(), 1u);
  EXPECT_EQ(setting(pipeline::kAutoProjectCountSetting), "12");
  suggest({"Porch"});
  suggest({"Porch"});
  EXPECT_EQ(projects(), 1u);

  // A name the project store refuses is tried again on every later pass.
  ASSERT_TRUE(store::set_setting(*db, pipeline::kAutoProjectCountSetting, "x").ok());
  // The unreadable counter "x" does not block the attempt: the name gets as far as the project
  // store, which refuses it.
  suggest({"---"});
  suggest({"---"});
  EXPECT_TRUE(log.saw("auto-create project '---' failed: Project name must contain letters or digits"));
  // A refused project leaves the counter untouched, down to its unreadable value.
  EXPECT_EQ(setting(pipeline::kAutoProjectCountSetting), "x");
}

}  // namespace organize_door_test
