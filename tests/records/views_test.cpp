/*
 * Pins the exact JSON text of the view records: key names, key order and what happens to empty
 * members. Records are filled by position or by name, written with json::to_text and compared as
 * whole strings, so a renamed, moved or added member breaks a test. Three treatments of absent
 * data appear and must not be mixed up: some members are left out when empty, some optional ones
 * are written as null, and others are left out only when they have no value.
 */
#include <gtest/gtest.h>

#include "records/check.h"
#include "records/views.h"

namespace vorda::records {
namespace {

TEST(BoardTask, TaskPackAndOwnerAreLeftOutWhenEmpty) {
  // The last two arguments are taskPack and owner. Nine members less these two empty ones gives
  // the seven keys counted below.
  BoardTask t{"agent", "n1", "Note", "p1", "Ship", false, "todo", "", ""};
  EXPECT_EQ(json::to_text(t), R"({"kind":"agent","noteId":"n1","noteTitle":"Note","projectId":"p1","text":"Ship","done":false,"status":"todo"})");
  EXPECT_EQ(nlohmann::json::parse(json::to_text(t)).size(), 7u);
  t.owner = "ann";
  EXPECT_EQ(json::to_text(t),
            R"({"kind":"agent","noteId":"n1","noteTitle":"Note","projectId":"p1","text":"Ship","done":false,"status":"todo","owner":"ann"})");
  // taskPack is written before owner although it was set later, because the order comes from the
  // record and not from the assignments.
  t.taskPack = "do it";
  EXPECT_EQ(json::to_text(t),
            R"({"kind":"agent","noteId":"n1","noteTitle":"Note","projectId":"p1","text":"Ship","done":false,"status":"todo","taskPack":"do it","owner":"ann"})");
  // Clearing the owner takes its key away again, so nine members less one leaves eight.
  t.owner.clear();
  EXPECT_EQ(nlohmann::json::parse(json::to_text(t)).size(), 8u);
}

TEST(SessionViews, EveryKeyInOrderAndCalendarNull) {
  SessionDetail s;
  s.id = "s1";
  s.status = "live";
  // Only the text is set, yet the item is written with all its keys. An empty owner stays in as an
  // empty string here, unlike in BoardTask.
  s.action_items = {{.text = "a"}};
  // The children list is empty and still written, so a leaf of the mind map has the same shape as
  // a branch.
  s.mind_map = {{"m", {}}};
  s.organize_fails = 2;
  const std::string written = json::to_text(s);
  // With no calendar event the key stays and holds null. The counters that were not set must come
  // out as 0 and the flag as false.
  EXPECT_EQ(written,
            R"({"id":"s1","started_at":"","status":"live","title":"","live_transcript":"","summary":"","categories":[],"action_items":[{"text":"a","done":false,"status":"","brief":[],"kind":"","checklist":[],"evidence":"","pack_focus":"","pack_freedom":"","pack_do":[],"pack":"","owner":""}],"mind_map":[{"label":"m","children":[]}],"chunks_pending":0,"chunks_done":0,"duration_secs":0,"scratch_pad":"","calendar":null,"transcribe_engine":"","windows_transcript":"","whisper_transcript":"","whisper_you":"","whisper_them":"","organize_error":"","organize_fails":2,"organize_gave_up":false})");
  // The kind is left unset and still appears as an empty string between id and title. The search
  // covers just the start of the object, so it does not fix what the other members look like.
  s.calendar = CalendarEvent{.id = "e", .title = "t", .start = "a", .end = "b"};
  EXPECT_NE(json::to_text(s).find(R"("calendar":{"id":"e","kind":"","title":"t")"), std::string::npos);
  EXPECT_EQ(json::to_text(SessionListItem{}),
            R"({"id":"","started_at":"","status":"","title":"","summary_preview":"","duration_secs":0,"note_count":0,"chunks_pending":0,"chunks_done":0,"calendar_title":"","note_title":"","transcript_preview":"","organize_error":"","organize_fails":0,"organize_gave_up":false})");
  // A session that does not exist is the bare word null, not an empty object.
  EXPECT_EQ(session_detail_or_null_to_json(std::nullopt), "null");
}

TEST(ListViews, NoteRowsProjectsDictationAndRefs) {
  EXPECT_EQ(json::to_text(std::vector<NoteListItem>{}), "[]");
  NoteListItem n{"n", "T", "2026-01-01T00:00:00+00:00", "ready", "Processing…", 5, "c", "", true, false, {"a"}, 40, "", "dev", ""};
  EXPECT_EQ(json::to_text(n),
            R"({"id":"n","title":"T","created_at":"2026-01-01T00:00:00+00:00","status":"ready","summary_preview":"Processing…","duration_secs":5,"category":"c","session_id":"","pinned":true,"trashed":false,"tags":["a"],"mind_map_confidence":40,"project_id":"","lens":"dev","status_message":""})");
  // A project without a brain keeps the key with null. Compare SignalRow further down, where a
  // missing value removes the key.
  ProjectRow p{"p", "Roof", {"roofing"}, "#fff", std::nullopt, 3, "mine"};
  EXPECT_EQ(json::to_text(p), R"({"id":"p","name":"Roof","aliases":["roofing"],"color":"#fff","brainId":null,"noteCount":3,"scope":"mine"})");
  p.brainId = "b1";
  // Once set, the same member is written as a plain string with no wrapper around it.
  EXPECT_NE(json::to_text(p).find(R"("brainId":"b1")"), std::string::npos);
  EXPECT_EQ(json::to_text(DictationEntry{"d", "typed", "heard", "app", "2026"}),
            R"({"id":"d","typed":"typed","heard":"heard","app":"app","createdAt":"2026"})");
  // This goes through a value instead of straight to text. Since id sorts before title, the
  // expected string is the same whether the object keeps insertion order or sorts its keys.
  EXPECT_EQ(json::to_value(NoteRef{"n", "T"}).dump(), R"({"id":"n","title":"T"})");
}

TEST(SettingsViews, MembersInTheirOrder) {
  // An answer without citations still has the key, with an empty list.
  EXPECT_EQ(json::to_text(AskAnswer{"42", {}}), R"({"answer":"42","citations":[]})");
  EXPECT_EQ(json::to_text(AskAnswer{"a", {{"n", "T"}}}), R"({"answer":"a","citations":[{"id":"n","title":"T"}]})");
  EXPECT_EQ(json::to_text(OkMessage{true, "fine"}), R"({"ok":true,"message":"fine"})");
  EngineSettings e;
  // The default jobs must be set explicitly here, and each of the four is then written with source
  // cloud and an empty model.
  e.jobs = default_think_jobs();
  e.model = "m";
  EXPECT_EQ(json::to_text(e),
            R"({"engine":"","baseUrl":"","model":"m","hasKey":false,"keyHint":"","jobs":{"organize":{"source":"cloud","model":""},"chat":{"source":"cloud","model":""},"dictation":{"source":"cloud","model":""},"transcribe":{"source":"cloud","model":""}}})");
  // historyKeep is text, so 30 is written in quotes. The two leading flags differ, so swapping
  // enabled and screenContext would change the output.
  DictationSettings d{true, false, "Ctrl+Space", "hold", "dot", "bottom", "30", {{"r", "t", false}}};
  EXPECT_EQ(json::to_text(d),
            R"({"enabled":true,"screenContext":false,"shortcut":"Ctrl+Space","triggerMode":"hold","hudMark":"dot","hudPlace":"bottom","historyKeep":"30","thinkRules":[{"id":"r","text":"t","enabled":false}]})");
  EXPECT_EQ(json::to_text(TranscribeSettings{"whisper", true, false}), R"({"engine":"whisper","windowsBackup":true,"whisperReady":false})");
  // The names and hearing lists differ in length, which would show up if one were written under
  // the other's key.
  EXPECT_EQ(json::to_text(DictionaryView{{{"a", "b"}}, {"Ann"}, {"Ann", "Bo"}}),
            R"({"corrections":[{"from":"a","to":"b"}],"names":["Ann"],"hearing":["Ann","Bo"]})");
}

TEST(ResultViews, MembersInTheirOrder) {
  EXPECT_EQ(json::to_text(std::vector<OrganizerMode>{{"developer", "Developer", "d", true}}),
            R"([{"id":"developer","label":"Developer","description":"d","enabled":true}])");
  // A size of 0 is written as a number and not dropped.
  EXPECT_EQ(json::to_text(FileCatalog{"m", "host", {{"a.txt", "text", "2026", 0, "b"}}}),
            R"({"machine_id":"m","machine_name":"host","files":[{"path":"a.txt","kind":"text","mtime":"2026","size":0,"brain":"b"}]})");
  EXPECT_EQ(json::to_text(FileCatalog{"m", "host", {}}), R"({"machine_id":"m","machine_name":"host","files":[]})");
  // The questions list is filled and the saved list is empty, and both keys are there.
  EXPECT_EQ(json::to_text(CatchupPrompt{true, {{"Which?", {"a", "b"}}}, {}}),
            R"({"thin":true,"questions":[{"prompt":"Which?","choices":["a","b"]}],"saved":[]})");
  // The missing project name becomes null, and the pair in brief gets the keys question and
  // answer.
  WorkOrder w{"T", "A", "P", std::nullopt, "why", {"q"}, false, {{"q", "a"}}, "f", "fr"};
  EXPECT_EQ(json::to_text(w),
            R"({"title":"T","action":"A","prompt":"P","project_name":null,"why":"why","quotes":["q"],"thin":false,"brief":[{"question":"q","answer":"a"}],"focus":"f","freedom":"fr"})");
  EXPECT_EQ(json::to_text(NoteExport{"markdown", "T", "t.md", "S", "# T"}),
            R"({"kind":"markdown","title":"T","filename":"t.md","subject":"S","markdown":"# T"})");
  EXPECT_EQ(json::to_text(NotePack{"T", "f", "/p", {"a.md"}, "S", "B", 2}),
            R"({"title":"T","folder_name":"f","path":"/p","files":["a.md"],"subject":"S","email_body":"B","audio_count":2})");
  // The manifest carries the text of its files, where the pack above lists just their names and
  // counts the audio.
  EXPECT_EQ(json::to_text(NotePackManifest{"T", "f", "f.zip", "S", "B", {{"a.md", "x"}}, {}}),
            R"({"title":"T","folder_name":"f","zip_name":"f.zip","subject":"S","email_body":"B","files":[{"path":"a.md","text":"x"}],"audio_paths":[]})");
  // The three optionals at the end have no value, and none of them leaves a key behind.
  SignalRow s{"s", "stale", "T", "D", {"n1"}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text(s), R"({"id":"s","kind":"stale","title":"T","detail":"D","noteIds":["n1"]})");
  s.survivorId = "n1";
  EXPECT_EQ(json::to_text(s), R"({"id":"s","kind":"stale","title":"T","detail":"D","noteIds":["n1"],"survivorId":"n1"})");
  s.survivorId.reset();
  // An empty string is a value, so the key is written. Here presence decides, whereas BoardTask
  // drops its two members by emptiness.
  s.sessionId = "";
  EXPECT_EQ(json::to_text(s), R"({"id":"s","kind":"stale","title":"T","detail":"D","noteIds":["n1"],"sessionId":""})");
}

}  // namespace
}  // namespace vorda::records
