// What organizing a session makes of its input without a model: the talk's shape, the calendar
// block, the catalog labels, the project lines, the confidence of a filed topic and the topic
// notes made from a session-level answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "organizer/live_organizer.h"
#include "pipeline/organize_session.h"
#include "pipeline/session_topics.h"

using namespace vorda::pipeline;
using vorda::organizer::OrganizeResult;
using vorda::records::CalendarEvent;
using vorda::records::MindMapNode;
using vorda::records::SessionDetail;

namespace organize_input_test {

// Two spaces separate the words, so a count that splits on single spaces would see extra empty
// ones. Zero gives an empty string.
std::string words(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "  w" : "w");
  return out;
}

TEST(OrganizeInput, TalkShape) {
  struct Case {
    std::size_t you, windows, them;
    bool event;
    std::int64_t secs;
    const char* shape;
  };
  // Neighbouring rows differ in as little as one input to pin the limits. With 5 words against 12
  // and no calendar event, 300 seconds make a meeting and 299 a conversation; at 300 seconds, 4
  // words instead of 5 also give a conversation. With an event, 3 words against 8 are a meeting
  // even at 0 seconds.
  for (const Case& c : {Case{50, 0, 7, true, 900, "solo"},
                        Case{0, 0, 8, false, 900, "ambient"},
                        Case{0, 0, 8, true, 0, "meeting"},
                        Case{0, 3, 8, false, 0, "conversation"},  // the page's own transcript stands in
                        Case{5, 0, 12, false, 300, "meeting"},
                        Case{5, 0, 12, false, 299, "conversation"},
                        Case{4, 0, 12, false, 300, "conversation"},
                        Case{3, 0, 8, true, 0, "meeting"}}) {
    SessionDetail s;
    // A zero row gets blank text rather than an empty string, so whitespace must count as no
    // words. In the row with 3 page words the blank text must not keep that transcript from
    // standing in.
    s.whisper_you = c.you ? words(c.you) : std::string(" \n");
    s.windows_transcript = words(c.windows);
    s.whisper_them = words(c.them);
    s.duration_secs = c.secs;
    if (c.event) s.calendar = CalendarEvent{};
    EXPECT_STREQ(talk_shape_word(talk_shape(s)), c.shape) << c.you << "/" << c.windows << "/" << c.them;
  }
}

TEST(OrganizeInput, CalendarWhenIsShownInItsOwnOffset) {
  // Whatever the machine's zone.
  setenv("TZ", "America/Los_Angeles", 1);
  // The C library may keep the old zone until tzset reads TZ again. In Los Angeles 09:00+02:00 is
  // 11 PM on Mar 04, so a conversion to local time would show up in the first row.
  tzset();
  struct Case {
    const char* start;
    const char* end;
    bool all_day;
    const char* when;
  };
  // The second row's end, 07:00Z, is the same instant as 09:00+02:00, so no range is printed
  // although the digits differ. An all-day event shows its date alone, an end past midnight shows
  // its time without a second date, and a start that can't be parsed is returned as written with
  // the end dropped.
  for (const Case& c : {Case{"2026-03-05T09:00:00+02:00", "2026-03-05T10:30:00+02:00", false,
                             "Mar 05, 09:00 AM – 10:30 AM"},
                        Case{"2026-03-05T09:00:00+02:00", "2026-03-05T07:00:00Z", false, "Mar 05, 09:00 AM"},
                        Case{"2026-03-05T00:00:00Z", "", true, "Mar 05"},
                        Case{"2026-03-05T21:15:00-05:00", "2026-03-06T00:45:00-05:00", false,
                             "Mar 05, 09:15 PM – 12:45 AM"},
                        Case{"tomorrow", "later", false, "tomorrow"},
                        Case{"tomorrow", "", true, "tomorrow"}}) {
    CalendarEvent e;
    e.start = c.start;
    e.end = c.end;
    e.allDay = c.all_day;
    EXPECT_EQ(calendar_when_text(e), c.when) << c.start;
  }
  // The zone belongs to the whole process, so the override is removed before later tests run.
  unsetenv("TZ");
  tzset();

  CalendarEvent bare;
  bare.title = "  Standup ";
  bare.start = "2026-03-05T09:00:00+02:00";
  bare.end = bare.start;
  bare.address = " ";
  EXPECT_EQ(calendar_prompt_block(bare),
            "CALENDAR (the user picked this — high confidence, do not invent a different meeting):\n"
            "Title: Standup\nWhen: Mar 05, 09:00 AM");
  CalendarEvent full = bare;
  // Without a start the When line disappears, even though the end copied from bare is still set.
  // The project name is trimmed, while the people are joined as given, so Bo keeps the spaces
  // around the name.
  full.start = "";
  full.projectName = " Garden ";
  full.address = "1 Main St";
  full.people = {"Ana", " Bo "};
  full.workSummary = "Fix shed";
  EXPECT_EQ(calendar_prompt_block(full),
            "CALENDAR (the user picked this — high confidence, do not invent a different meeting):\n"
            "Title: Standup\nProject: Garden\nAddress: 1 Main St\nPeople: Ana,  Bo \nWork: Fix shed");
}

TEST(OrganizeInput, CatalogLabelsAndProjectLines) {
  // The limit lies at 85: 84 is labelled as still needing work. An empty category adds no prefix,
  // but one made of a single space isn't trimmed and keeps its separator.
  auto labelled = label_catalog_notes({{"a", "A", "Ops", "", 85}, {"b", "B", "", "", 84}, {"c", "C", " ", "", 100}});
  EXPECT_EQ(labelled[0].category, "Ops · mind_map_ready conf=85%");
  EXPECT_EQ(labelled[1].category, "needs_mind_map_work conf=84%");
  EXPECT_EQ(labelled[2].category, "  · mind_map_ready conf=100%");
  EXPECT_EQ(labelled[0].id, "a");

  vorda::records::ProjectRow p;
  p.id = "proj::shed";
  p.name = "Shed";
  p.aliases = {"garden shed", "hut"};
  EXPECT_EQ(format_project_lines({p}), (std::vector<std::string>{"- id=`proj::shed` | name=`Shed` | aliases=`garden shed, hut`"}));
}

MindMapNode node(std::string label, std::vector<MindMapNode> children = {}) { return {std::move(label), std::move(children)}; }

TEST(OrganizeInput, FiledConfidence) {
  // A one-node map comes out at 30 whether the given value is 0 or, further down, 31.
  EXPECT_EQ(filed_confidence({node("x")}, 0), 30);
  // 14 nodes, 4 levels, 5 nodes with more than one child.
  const vorda::records::MindMap big{node("r", {node("a", {node("a1", {node("a1x"), node("a1y")}), node("a2")}),
                                                node("b", {node("b1"), node("b2")}),
                                                node("c", {node("c1"), node("c2"), node("c3")}), node("d")})};
  EXPECT_EQ(filed_confidence(big, 90), 90);
  EXPECT_EQ(filed_confidence(big, -3), 45);
  EXPECT_EQ(filed_confidence({node("x")}, 31), 30);
}

TEST(OrganizeInput, SessionTopicNotes) {
  // The window is 1305 characters in 1306 bytes, because the accented letter takes two. Its last
  // 1200 characters are 1195 times a, that letter and the four of " end", which makes 1201 bytes.
  const std::string window = std::string(1300, 'a') + "\xC3\xA9 end";
  OrganizeResult r;
  r.title = "Weekly sync";
  r.categories = {"Budget", "Weekly Sync", "Roadmap", "roadmap!", "Hiring", "Travel"};
  r.mind_map = {node("Weekly sync")};
  r.action_items.resize(1);
  r.action_items[0].text = "Send notes";
  auto notes = session_topic_notes(r, window);
  ASSERT_EQ(notes.size(), 3u);  // the second category slugs like the title, the fourth like the third
  EXPECT_EQ(notes[0].id_hint, "weekly-sync");
  EXPECT_EQ(notes[0].summary.size(), 1200u + 1);  // the excerpt: the last 1200 characters
  EXPECT_TRUE(notes[0].summary.ends_with("\xC3\xA9 end"));
  EXPECT_EQ(notes[0].evidence, notes[0].summary);
  EXPECT_EQ(notes[0].category, "Budget");
  EXPECT_EQ(notes[0].tags, (std::vector<std::string>{"session"}));
  EXPECT_EQ(notes[0].action_items.size(), 1u);
  EXPECT_EQ(notes[0].mind_map_confidence, 35);
  EXPECT_EQ(notes[1].id_hint, "budget");
  EXPECT_EQ(notes[1].summary, "Notes related to Budget from the live session.");
  EXPECT_EQ(notes[1].tags, (std::vector<std::string>{"Budget"}));
  EXPECT_EQ(notes[1].mind_map, (vorda::records::MindMap{node("Budget")}));
  EXPECT_EQ(notes[1].mind_map_confidence, 25);
  EXPECT_EQ(notes[2].id_hint, "roadmap");

  OrganizeResult summary_only;
  summary_only.summary = "We met.";
  notes = session_topic_notes(summary_only, "x");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id_hint, "session-notes");
  EXPECT_EQ(notes[0].title, "Session notes");
  EXPECT_EQ(notes[0].category, "Live");

  // The padding brings the text to 43 characters, but only the 39 left after trimming count, and
  // they are too few for a note. The 400 below give an inbox note whose summary is cut to 280.
  EXPECT_TRUE(session_topic_notes(OrganizeResult{}, "  " + std::string(39, 'x') + "  ").empty());
  notes = session_topic_notes(OrganizeResult{}, std::string(400, 'y'));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "Captured speech");
  EXPECT_EQ(notes[0].summary, std::string(280, 'y'));
  EXPECT_EQ(notes[0].tags, (std::vector<std::string>{"inbox"}));
  EXPECT_EQ(notes[0].mind_map_confidence, 20);
}

}  // namespace organize_input_test
