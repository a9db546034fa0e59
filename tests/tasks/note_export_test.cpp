// Note exports (Markdown and agent briefing) and meeting packs, from a real database and
// real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <algorithm>
#include <vector>

#include "tasks/note_export.h"
#include "tasks/note_packs.h"
#include "tasks/store_fixture.h"
#include "util/text.h"

namespace {

using namespace vorda;
using namespace vorda::testing;
using namespace vorda::testing::taskstore_fixture;
namespace fs = std::filesystem;

// Checks the small text helpers on their own, without a database; the export and pack tests below
// rely on the same slugs and times inside whole documents.
TEST(NoteExportWords, KindsSlugsAndTimes) {
  struct KindCase {
    const char* text;
    // Empty when the text must be refused.
    std::optional<tasks::ExportKind> kind;
  };
  // Case and surrounding white space, tabs included, do not matter, several words mean the same
  // kind, and empty text selects Markdown.
  const KindCase kinds[] = {{" Markdown ", tasks::ExportKind::Markdown}, {"MD", tasks::ExportKind::Markdown},
                            {"note", tasks::ExportKind::Markdown},       {"", tasks::ExportKind::Markdown},
                            {"Brief", tasks::ExportKind::Agent},         {"PLAN", tasks::ExportKind::Agent},
                            {"\tagent ", tasks::ExportKind::Agent},      {" PDF ", std::nullopt}};
  for (const auto& c : kinds) {
    auto k = tasks::parse_export_kind(c.text);
    if (c.kind) {
      ASSERT_TRUE(k.ok()) << c.text;
      EXPECT_EQ(*k, *c.kind) << c.text;
    } else {
      ASSERT_FALSE(k.ok()) << c.text;
      // The only refused input is " PDF ", so finding 'pdf' in the message shows that the text is
      // trimmed and lowercased before it is quoted.
      EXPECT_EQ(k.error(), "unknown export kind 'pdf' (use markdown or agent)");
    }
  }

  EXPECT_EQ(tasks::note_slug("Q3 Budget: Vendors & Pricing!"), "q3-budget-vendors-pricing");
  EXPECT_EQ(tasks::note_slug("Untitled note"), "untitled-note");
  // Letters outside ASCII are dropped, not transliterated: the capital umlaut goes, and the space
  // and accented letters at the end leave no trailing dash.
  EXPECT_EQ(tasks::note_slug("Überraschung éà"), "berraschung");
  // With no ASCII letter or digit left the slug would be empty, which could not name a file, so a
  // fixed name stands in. The same holds for punctuation alone.
  EXPECT_EQ(tasks::note_slug("日本語のメモ"), "fenlow-note");
  EXPECT_EQ(tasks::note_slug("--__"), "fenlow-note");
  // A slug holds at most 60 characters.
  EXPECT_EQ(tasks::note_slug(std::string(100, 'A')), std::string(60, 'a'));
  // The cut comes first, then trailing dashes go.
  EXPECT_EQ(tasks::note_slug(std::string(59, 'a') + " b"), std::string(59, 'a'));

  // The offset is taken off to reach UTC: 14:07 at +02:00 is 12:07.
  EXPECT_EQ(tasks::captured_time_text("2025-03-05T14:07:00+02:00"), "Mar 05, 2025 12:07 PM UTC");
  // 23:30 at -01:00 is 00:30 UTC on the next day, so the day, month and year all roll over, and
  // hour 0 is written as 12 AM.
  EXPECT_EQ(tasks::captured_time_text("2025-12-31T23:30:00-01:00"), "Jan 01, 2026 12:30 AM UTC");
  // An unreadable time gives no value, which leaves the fallback to the caller: the bare note
  // below shows its raw text instead.
  EXPECT_EQ(tasks::captured_time_text("yesterday"), std::nullopt);
  // 01:07 at +02:00 is 23:07 UTC on the day before, so the day must be taken after the conversion.
  EXPECT_EQ(tasks::utc_day_text("2025-03-05T01:07:00+02:00"), "2025-03-04");
}

class NoteExport : public StoreTest {
 protected:
  // Stores a note that fills every section of both exports, with spaces around most texts so that
  // the expected documents also prove the trimming. The two export tests share it, so a change
  // here changes both expected texts.
  void add_full_note() {
    add_project("proj::w", "Work");
    ActionItem doing = task_item("Doing one", "", false, "doing");
    // The items cover the ways a task can stand: open, in progress, done by its flag, and done by
    // its status while the flag is false. Both done forms must count as done.
    add_note({.id = "n1",
              .title = " Weekly sync ",
              .items = {task_item(" Open one "), doing, task_item("Done one", "", true), task_item("Status done", "", false, "done")},
              .summary = " Sum. ",
              .transcript = " Hello. ",
              .project_id = "proj::w",
              .created_at = "2025-03-05T14:07:00+02:00"});
    // The blank labels test two rules of the outline: a blank node without children disappears, as
    // the " " under Root and the last node do, while a blank node with children stays as
    // "(untitled)" so that "Deep" keeps its parent.
    sql(R"(UPDATE notes SET category=' Ops ', tags_json='["a","b"]', mind_map_json=?1 WHERE id='n1')",
        std::string(R"([{"label":"Root","children":[{"label":" ","children":[]},{"label":"Kid","children":[]}]},)"
                    R"({"label":" ","children":[{"label":"Deep","children":[]}]},{"label":"","children":[]}])"));
    // This second note serves two sections: the link makes it a related note, and its open task in
    // the same project makes it other open work in the agent briefing.
    add_note({.id = "r1", .title = "Other", .items = {task_item("Call vendor")}, .summary = "Prev.", .project_id = "proj::w"});
    add_link("n1", "r1", "follows");
  }
};

// The lines both kinds of export print for the full note; 14:07 at +02:00 appears as 12:07 PM UTC.
constexpr const char* kHeader =
    "Captured: Mar 05, 2025 12:07 PM UTC\nProject: Work\nCategory: Ops\nTags: a, b";
// Ends in a line break, so the tests add just one more to get the blank line before the next
// heading.
constexpr const char* kOutline = "- Root\n  - Kid\n- (untitled)\n  - Deep\n";

// Markdown is the full record: tasks keep the note's order, and finished ones stay in the list,
// ticked. The title is trimmed before it reaches the heading, file name and subject.
TEST_F(NoteExport, MarkdownDocument) {
  add_full_note();
  auto e = tasks::build_note_export(*db, "n1", tasks::ExportKind::Markdown);
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->kind, "markdown");
  EXPECT_EQ(e->title, "Weekly sync");
  EXPECT_EQ(e->filename, "weekly-sync.md");
  EXPECT_EQ(e->subject, "vorda note: Weekly sync");
  EXPECT_EQ(e->markdown, std::string("# Weekly sync\n\n") + kHeader +
                             "\n\n## Summary\n\nSum.\n\n"
                             "## Tasks\n\n- [ ] Open one\n- [ ] Doing one\n- [x] Done one\n- [x] Status done\n\n"
                             "## Mind map\n\n" + kOutline + "\n"
                             "## Related notes\n\n- **Other** (follows) \u2014 Prev.\n\n"
                             "## Transcript\n\nHello.\n"
                             "\n---\n*Exported from vorda*\n");
}

// The briefing is about work still to do, so both finished tasks are left out and the one in
// progress moves ahead of "Open one", which comes first in the note. Work from other notes is
// listed apart, each task followed by its note's title.
TEST_F(NoteExport, AgentBriefing) {
  add_full_note();
  auto e = tasks::build_note_export(*db, "n1", tasks::ExportKind::Agent);
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->kind, "agent");
  EXPECT_EQ(e->filename, "weekly-sync.agent.md");
  EXPECT_EQ(e->markdown,
            std::string("# Agent briefing: Weekly sync\n\n"
                        "You are helping plan work from a **voice note** captured in vorda (the user's offline AI "
                        "note-taker). Treat everything below as source material from a real conversation.\n\n"
                        "**Rules:** Do not invent facts that are not here. If something is missing or unclear, list "
                        "questions instead of guessing. Prefer a concrete plan over a generic essay.\n\n"
                        "## Snapshot\n\n") +
                kHeader +
                "\n\n## What this note is about\n\nSum.\n\n"
                "## Tasks from this note\n\n- [ ] IN PROGRESS: Doing one\n- [ ] Open one\n\n"
                "## Other open work on this project\n\n"
                "These are already on the user's board from other notes \u2014 do not duplicate them; fold them "
                "into the plan if they matter.\n\n- [ ] Call vendor - Other\n\n"
                "## Mind map (topics they covered)\n\n" +
                kOutline +
                "\n## Related notes\n\n- **Other** (follows) \u2014 Prev.\n\n"
                "## Transcript (source of truth)\n\nHello.\n\n"
                "## What to produce\n\n"
                "1. A one-paragraph restatement of the goal (only from this note).\n"
                "2. An ordered plan (this week vs later) with owners if named, else \"user\".\n"
                "3. Risks / open questions to ask before acting.\n"
                "4. A first draft of anything that needs writing (email, spec, ticket list, or outline).\n"
                "5. If this looks like software work: a suggested file/module split and the first three concrete "
                "steps in the repo.\n");
}

// A note with little in it must yield no empty headings: without summary, tasks, project or links,
// only the captured line and the transcript remain.
TEST_F(NoteExport, BareNoteTranscriptLimitAndErrors) {
  // 12,000 characters of two-byte letters stay whole; one more is cut with the notice.
  std::string whole;
  // Each letter takes two bytes in UTF-8, so the text is 24,000 bytes long and a limit counted in
  // bytes would cut it.
  for (int i = 0; i < 12'000; ++i) whole += "\u00e9";
  add_note({.id = "n1", .title = "", .transcript = whole, .created_at = "not a time"});
  // The stored map is not empty, but its single blank node prints nothing, so the heading must go
  // as well. A check on the stored text alone would leave the heading behind.
  sql(R"(UPDATE notes SET mind_map_json='[{"label":" ","children":[]}]' WHERE id='n1')");
  auto md = tasks::build_note_export(*db, "n1", tasks::ExportKind::Markdown);
  ASSERT_TRUE(md.ok()) << md.error();
  EXPECT_EQ(md->title, "Untitled note");
  EXPECT_EQ(md->filename, "untitled-note.md");
  EXPECT_EQ(md->subject, "vorda note: Untitled note");
  EXPECT_EQ(md->markdown, "# Untitled note\n\nCaptured: not a time\n\n## Transcript\n\n" + whole +
                              "\n\n---\n*Exported from vorda*\n");
  auto agent = tasks::build_note_export(*db, "n1", tasks::ExportKind::Agent);
  ASSERT_TRUE(agent.ok());
  EXPECT_NE(agent->markdown.find("## Transcript (source of truth)\n\n" + whole + "\n\n## What to produce"),
            std::string::npos);
  EXPECT_EQ(agent->markdown.find("Mind map"), std::string::npos);

  // Now 12,001 characters: the "x" is cut, and the notice follows directly after the last letter
  // that fits.
  sql("UPDATE notes SET transcript=?1 WHERE id='n1'", whole + "x");
  agent = tasks::build_note_export(*db, "n1", tasks::ExportKind::Agent);
  ASSERT_TRUE(agent.ok());
  EXPECT_NE(agent->markdown.find(
                whole + "\n\n_[Transcript truncated. Ask the user for the rest if needed.]_\n\n## What to produce"),
            std::string::npos);

  auto missing = tasks::build_note_export(*db, "nope", tasks::ExportKind::Markdown);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Note not found.");
}

// ---- meeting packs ----

class NotePacks : public StoreTest {
 protected:
  // `audio` is the folder recordings may come from and `out` the one packs are written into; both
  // lie below the test's own `dir`.
  void SetUp() override {
    StoreTest::SetUp();
    audio = dir / "audio";
    out = dir / "Downloads" / "vorda";
    fs::create_directories(audio);
    fs::create_directories(out);
  }
  // A WAV-sized file of `bytes` bytes whose content tells the files apart.
  fs::path wav(const std::string& name, std::size_t bytes, char fill = 'x') {
    fs::path p = audio / name;
    write_file(p, std::string(bytes, fill));
    return p;
  }
  // The row's id is the session and number, as in "s1-5", which a test below uses to change one
  // chunk. The file need not exist, so a missing recording can be set up too.
  void add_chunk(const std::string& session, int seq, const fs::path& path) {
    sql("INSERT INTO chunks (id, session_id, seq, audio_path, status, created_at) VALUES (?1, ?2, ?3, ?4, 'done', "
        "'2025-03-05T12:00:00+00:00')",
        session + "-" + std::to_string(seq), session, seq, path.string());
  }
  // Regular files at any depth, as paths relative to `folder`; empty folders do not show.
  std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
    }
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path audio;
  fs::path out;
};

// Follows a pack from manifest to disk when the note's own recording is too small to use and the
// session's chunks take its place.
TEST_F(NotePacks, ChunksStandInForABareOwnRecording) {
  add_note({.id = "n1", .title = "Q3 Budget: Vendors & Pricing!", .transcript = " Words. ",
            .created_at = "2025-03-05T14:07:00+02:00"});
  sql("UPDATE notes SET audio_path=?1, session_id='s1', calendar_json=?2 WHERE id='n1'", wav("own.wav", 44).string(),
      std::string(R"({"id":"e1","title":"Budget","start":"2025-03-05T12:00:00Z","end":"2025-03-05T13:00:00Z"})"));
  // Of the five chunks three remain: 45, 60 and 100 bytes are kept, while the 44-byte file and the
  // missing one are passed over without an error.
  add_chunk("s1", 1, wav("c1.wav", 45, 'a'));
  add_chunk("s1", 2, wav("c2.wav", 44));
  add_chunk("s1", 3, wav("c3.wav", 60, 'b'));
  add_chunk("s1", 4, audio / "missing.wav");
  add_chunk("s1", 5, wav("c5.wav", 100, 'c'));

  auto m = tasks::export_note_pack_manifest(*db, "n1");
  ASSERT_TRUE(m.ok()) << m.error();
  // The slug and the UTC day of the note's creation, joined by a dash.
  EXPECT_EQ(m->folder_name, "q3-budget-vendors-pricing-2025-03-05");
  EXPECT_EQ(m->zip_name, "q3-budget-vendors-pricing-2025-03-05.zip");
  EXPECT_EQ(m->subject, "vorda meeting: Q3 Budget: Vendors & Pricing!");
  EXPECT_EQ(m->email_body,
            "Meeting pack from vorda: Q3 Budget: Vendors & Pricing!\n\nIncludes note.md, transcript, and the "
            "recording (3 recording parts in recording/).\n\nAttach the downloaded folder or zip to this email.\n");
  EXPECT_EQ(m->audio_paths, (std::vector<std::string>{(audio / "c1.wav").string(), (audio / "c3.wav").string(),
                                                      (audio / "c5.wav").string()}));
  ASSERT_EQ(m->files.size(), 3u);
  EXPECT_EQ(m->files[0].path, "note.md");
  EXPECT_EQ(m->files[1], (records::PackFile{"transcript.txt", "Words.\n"}));
  EXPECT_EQ(m->files[2].path, "calendar.json");
  // The event was stored on one line, so this start shows that it is written out again with
  // indentation.
  EXPECT_TRUE(text::starts_with(m->files[2].text, "{\n  \"id\": \"e1\",")) << m->files[2].text;

  auto p = tasks::write_note_pack(*db, "n1", out, audio);
  ASSERT_TRUE(p.ok()) << p.error();
  const fs::path pack = out / "q3-budget-vendors-pricing-2025-03-05";
  EXPECT_EQ(p->path, pack.string());
  EXPECT_EQ(p->audio_count, 3u);
  // Parts are numbered by their place among the kept recordings, not by chunk number, so the names
  // have no gaps.
  EXPECT_EQ(p->files, (std::vector<std::string>{"note.md", "transcript.txt", "calendar.json", "recording/part-001.wav",
                                                "recording/part-002.wav", "recording/part-003.wav"}));
  // The 60 bytes of 'b' come from chunk 3, which became part 2 once chunk 2 was dropped.
  EXPECT_EQ(read_file(pack / "recording" / "part-002.wav"), std::string(60, 'b'));
  EXPECT_EQ(read_file(pack / "note.md"), m->files[0].text);

  // A second write leaves only its own files.
  write_file(pack / "stale.txt", "old");
  // Pointing chunk 5 at the 44-byte file leaves two usable recordings, so the earlier
  // `part-003.wav` has to disappear along with `stale.txt`.
  sql("UPDATE chunks SET audio_path=?1 WHERE id='s1-5'", (audio / "c2.wav").string());
  p = tasks::write_note_pack(*db, "n1", out, audio);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(listing(pack), (std::vector<std::string>{"calendar.json", "note.md", "recording/part-001.wav",
                                                      "recording/part-002.wav", "transcript.txt"}));
}

TEST_F(NotePacks, OneRecordingNoneAndUnreadableTimes) {
  add_note({.id = "n1", .title = "Solo", .created_at = "2025-03-05T14:07:00Z"});
  // The spaces around the path must be trimmed or the file would not be found; 45 bytes is one
  // more than the size passed over above.
  sql("UPDATE notes SET audio_path=?1 WHERE id='n1'", " " + wav("own.wav", 45).string() + " ");
  auto one = tasks::export_note_pack_manifest(*db, "n1");
  ASSERT_TRUE(one.ok()) << one.error();
  // A single recording is named by its file in the mail text, where several are given as a count.
  EXPECT_NE(one->email_body.find("(recording/part-001.wav)"), std::string::npos);
  EXPECT_EQ(one->audio_paths.size(), 1u);

  add_note({.id = "n2", .title = "", .created_at = "last tuesday"});
  auto none = tasks::write_note_pack(*db, "n2", out, audio);
  ASSERT_TRUE(none.ok()) << none.error();
  // The creation time cannot be read, so "note" takes the place of the day after the slug
  // "untitled-note".
  EXPECT_EQ(none->folder_name, "untitled-note-note");
  EXPECT_EQ(none->files, std::vector<std::string>{"note.md"});
  EXPECT_EQ(none->audio_count, 0u);
  EXPECT_NE(none->email_body.find("(No recording was stored for this meeting.)"), std::string::npos);
  // The folder for recordings is made only when there is one to put in it.
  EXPECT_FALSE(fs::exists(out / "untitled-note-note" / "recording"));

  auto missing = tasks::write_note_pack(*db, "nope", out, audio);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Note not found.");
}

// Each refused path begins with the text of the audio folder's path, so comparing strings would
// let it through. Links and ".." have to be resolved first, and folder names compared whole.
TEST_F(NotePacks, RecordingsOutsideTheAudioFolderAreRefused) {
  const fs::path outside = dir / "elsewhere";
  fs::create_directories(outside);
  write_file(outside / "secret.wav", std::string(100, 's'));
  fs::create_directories(dir / "audio2");
  write_file(dir / "audio2" / "sibling.wav", std::string(100, 's'));
  fs::create_symlink(outside / "secret.wav", audio / "link.wav");

  struct Case {
    const char* name;
    fs::path path;
  };
  const Case cases[] = {{"a link out", audio / "link.wav"},
                        {"dot-dot", audio / ".." / "elsewhere" / "secret.wav"},
                        {"a sibling folder sharing the prefix", dir / "audio2" / "sibling.wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same note and chunk ids, so the rows of the case before must go first.
    sql("DELETE FROM notes");
    sql("DELETE FROM chunks");
    add_note({.id = "n1", .title = "Leak", .created_at = "2025-03-05T14:07:00Z"});
    sql("UPDATE notes SET session_id='s1' WHERE id='n1'");
    // An allowed recording comes first, so the refusal is met at the second part.
    add_chunk("s1", 1, wav("fine.wav", 50));
    add_chunk("s1", 2, c.path);
    auto p = tasks::write_note_pack(*db, "n1", out, audio);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "recording path is outside vorda's audio folder");
    // The refusal does not undo the pack: `note.md` is already written and stays, but the refused
    // file must not have been copied.
    EXPECT_TRUE(fs::exists(out / "leak-2025-03-05" / "note.md"));
    EXPECT_FALSE(fs::exists(out / "leak-2025-03-05" / "recording" / "part-002.wav"));
  }
  // Without an audio root the recordings are copied unchecked.
  auto p = tasks::write_note_pack(*db, "n1", out, std::nullopt);
  ASSERT_TRUE(p.ok()) << p.error();
  // The database still holds the last case's rows, so the two are `fine.wav` and the sibling
  // folder's file.
  EXPECT_EQ(p->audio_count, 2u);
}

// Writing a pack clears an older folder of the same name, but a plain file there is not a pack:
// the write must fail and leave its content as it was.
TEST_F(NotePacks, AFileInThePacksPlaceIsLeftAlone) {
  add_note({.id = "n1", .title = "Clash", .created_at = "2025-03-05T14:07:00Z"});
  write_file(out / "clash-2025-03-05", "mine");
  auto p = tasks::write_note_pack(*db, "n1", out, audio);
  ASSERT_FALSE(p.ok());
  // The end of the message is the system's own text for the error.
  EXPECT_EQ(p.error(), "Could not clear old pack: Not a directory");
  EXPECT_EQ(read_file(out / "clash-2025-03-05"), "mine");
}

}  // namespace
