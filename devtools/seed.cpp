// vorda-dev seed FILE: fills the data folder that APPDATA names with the notes, projects,
// board tasks and stages a JSON fixture describes, through the store's own functions, so
// page tests start from a known state. Prints {"projects": {name: id}} on success, so a
// test can address the projects the store named. The whole fixture is read and checked
// before anything is written; a bad fixture writes nothing and exits 1 with the reason.
//
//   {
//     "projects":   [{"name": "Roof", "scope": "mine" | "team", "aliases": ["…"]}],
//     "notes":      [{"id": "n1", "title": "…", "summary": "…", "category": "…",
//                     "transcript": "…", "tags": ["…"], "confidence": 80,
//                     "createdAt": "2026-01-02T03:04:05+00:00", "sessionId": "…",
//                     "project": "Roof", "embedding": [0.1, …],
//                     "actions": [ActionItem, …]}],
//     "boardTasks": [{"text": "…", "board": "all" | project name, "status": "todo"}],
//     "stages":     [{"board": "all" | project name, "stages": [{"id": "todo", "title": "To Do"}]}],
//     "sessions":   [{"id": "s1", "title": "…", "status": "ended" | "live" | "paused",
//                     "startedAt": "…", "summary": "…", "liveTranscript": "…",
//                     "whisperTranscript": "…", "windowsTranscript": "…", "whisperYou": "…",
//                     "whisperThem": "…", "transcribeEngine": "whisper", "organizeError": "…",
//                     "organizeFails": 0, "organizeGaveUp": false, "mindMap": [MindMapNode, …],
//                     "calendar": CalendarEvent (id, title, start, end …) | null,
//                     "clips": [{"secs": 10, "status": "done" | "pending", "transcript": "…"}]}]
//   }
//
// Each clip becomes a chunk row and a real 16 kHz mono 16-bit WAV file of `secs` seconds (a soft
// tone) in the session's sub-folder of the audio folder; the session's duration is the sum of its
// clips. Session ids must be plain folder names.
//
// Actions use the stored action-item form (text, done, status, kind, owner, checklist …).
// Notes are written in the order given, each a little older than the one before unless it
// names its creation time.
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "app/setup.h"
#include "audio/pcm.h"
#include "devtools/devtools.h"
#include "json/json.h"
#include "json/record.h"
#include "records/action_item.h"
#include "records/calendar_event.h"
#include "records/graph.h"
#include "runtime/data_dir.h"
#include "runtime/state.h"
#include "store/chunks.h"
#include "store/note_embeddings.h"
#include "store/note_updates.h"
#include "store/organizer_writes.h"
#include "store/sessions.h"
#include "taskstore/board_tasks.h"
#include "taskstore/projects.h"
#include "taskstore/stages.h"
#include "util/events.h"
#include "util/result.h"
#include "util/time.h"
#include "util/uuid.h"

namespace {

using nlohmann::json;
using vorda::Result;
using vorda::Status;

struct SeedProject {
  std::string name;
  std::string scope;
  std::vector<std::string> aliases;
};

// A note as read and checked, before any database work. `project` holds the fixture's project
// name, not an id; write_fixture translates it. An empty `created_at` asks write_fixture to choose
// the time.
struct SeedNote {
  std::string id, title, summary, category, transcript, created_at, session_id, project;
  std::vector<std::string> tags;
  std::int64_t confidence = 80;
  std::vector<vorda::records::ActionItem> actions;
  // Unset when the fixture gives none or null, and then no embedding is written. An empty list
  // still counts as given.
  std::optional<std::vector<float>> embedding;
};

// `board` is "all" or a project name of the fixture; the project's id exists only once
// write_fixture has inserted it.
struct SeedTask {
  std::string text, board, status;
};

struct SeedStages {
  std::string board;
  std::vector<vorda::records::TaskStage> stages;
};

struct SeedClip {
  std::int64_t secs = 10;
  std::string status, transcript;
};

// A session as read and checked. `id` has passed plain_id, which write_session relies on when it
// makes a folder of that name.
struct SeedSession {
  std::string id, title, status, started_at, summary, live, whisper, windows, you, them, engine, organize_error;
  std::int64_t organize_fails = 0;
  bool gave_up = false;
  // Starts as an empty list, so a session without a mind map is stored with "[]" rather than
  // "null".
  json mind_map = json::array();
  json calendar;  // null or an object
  std::vector<SeedClip> clips;
};

// Everything the JSON described, held in memory so that read_fixture can refuse the input before
// write_fixture touches the database. The order inside each list matters: it sets the default
// times of notes and sessions.
struct Fixture {
  std::vector<SeedProject> projects;
  std::vector<SeedNote> notes;
  std::vector<SeedTask> tasks;
  std::vector<SeedStages> stages;
  std::vector<SeedSession> sessions;
};

// Accepts 1 to 80 letters, digits, '-' or '_'. The id becomes a path component under the audio
// folder, so separators and dots must not get through: "s1" passes, "../s1" does not.
bool plain_id(const std::string& id) {
  if (id.empty() || id.size() > 80) return false;
  // The cast to unsigned char is needed because isalnum is undefined for the negative values a
  // plain char can take with non-ASCII bytes.
  for (char ch : id)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_')) return false;
  return true;
}

// A missing key and an explicit null both give the fallback. Only JSON integers count, so 10 is
// accepted while 10.0 and "10" are errors. Ranges are left to the caller.
Result<std::int64_t> int_at(const json& obj, const char* key, const std::string& where, std::int64_t fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_number_integer()) return vorda::err(fmt::format("{}.{} must be a whole number", where, key));
  return it->get<std::int64_t>();
}

// Treats null like a missing key: an error when `required`, otherwise the fallback. `required`
// asks only for presence, so an empty text passes and a caller that needs content must test for
// it. `where` names the element in messages, as in "notes[2].title must be a text".
Result<std::string> text_at(const json& obj, const char* key, const std::string& where, bool required,
                            std::string fallback = "") {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    if (required) return vorda::err(fmt::format("{}: missing text `{}`", where, key));
    return fallback;
  }
  if (!it->is_string()) return vorda::err(fmt::format("{}.{} must be a text", where, key));
  return it->get<std::string>();
}

// Missing or null gives an empty list. One element that is not a text refuses the whole list, so
// nothing is dropped silently.
Result<std::vector<std::string>> texts_at(const json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  std::vector<std::string> out;
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) return vorda::err(fmt::format("{}.{} must be a list of texts", where, key));
  for (const auto& v : *it) {
    if (!v.is_string()) return vorda::err(fmt::format("{}.{} must be a list of texts", where, key));
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Returns a reference into `obj`, or to a shared empty list, so the document must outlive the
// result. `err` is set on a wrong type and never cleared, which lets several calls share one
// Status that is checked after the last. If "notes" and "stages" are both wrong, the message names
// `stages`, the later call.
const json& list_at(const json& obj, const char* key, Status& err) {
  static const json empty = json::array();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return empty;
  if (!it->is_array()) err = vorda::err(fmt::format("`{}` must be a list", key));
  return it->is_array() ? *it : empty;
}

// Declares `var` as the Result of `expr` and leaves the enclosing function with its error on
// failure; afterwards `*var` is the value. It expands to more than one statement and declares a
// name, so it belongs directly in a block, not under an if without braces, and each name can be
// used once per block.
#define SEED_TRY(var, expr)                          \
  auto var = (expr);                                 \
  if (!var.ok()) return vorda::err(var.error())

// Turns the document into a Fixture without touching the database, stopping at the first fault
// with a message that says where it lies. Projects are read first because notes, tasks and stages
// are checked against their names. Keys it does not look up are ignored.
Result<Fixture> read_fixture(const json& doc) {
  if (!doc.is_object()) return vorda::err("the fixture must be a JSON object");
  Fixture f;
  Status shape;
  const json& projects = list_at(doc, "projects", shape);
  const json& notes = list_at(doc, "notes", shape);
  const json& tasks = list_at(doc, "boardTasks", shape);
  const json& stages = list_at(doc, "stages", shape);
  const json& sessions = list_at(doc, "sessions", shape);
  if (!shape.ok()) return vorda::err(shape.error());

  for (std::size_t i = 0; i < projects.size(); ++i) {
    const json& p = projects[i];
    std::string where = fmt::format("projects[{}]", i);
    // Without this test a number or text here would be reported as a missing name, since find on a
    // value that is not an object finds nothing.
    if (!p.is_object()) return vorda::err(where + " must be an object");
    SEED_TRY(name, text_at(p, "name", where, true));
    SEED_TRY(scope, text_at(p, "scope", where, false, vorda::taskstore::kScopeMine));
    SEED_TRY(aliases, texts_at(p, "aliases", where));
    f.projects.push_back({*name, *scope, *aliases});
  }
  // Must be called only after the project loop has filled f.projects. The match is exact, so
  // "roof" does not find "Roof", while "all" is accepted without any project. Passing here is what
  // lets write_fixture look the name up without a further check.
  auto known_board = [&](const std::string& board) {
    if (board == "all") return true;
    for (const auto& p : f.projects)
      if (p.name == board) return true;
    return false;
  };

  for (std::size_t i = 0; i < notes.size(); ++i) {
    const json& n = notes[i];
    std::string where = fmt::format("notes[{}]", i);
    if (!n.is_object()) return vorda::err(where + " must be an object");
    SeedNote note;
    SEED_TRY(id, text_at(n, "id", where, true));
    // text_at guarantees only that the id is present, so an empty one has to be refused
    // separately.
    if (id->empty()) return vorda::err(where + ".id is empty");
    note.id = *id;
    SEED_TRY(title, text_at(n, "title", where, false));
    SEED_TRY(summary, text_at(n, "summary", where, false));
    SEED_TRY(category, text_at(n, "category", where, false, "work"));
    SEED_TRY(transcript, text_at(n, "transcript", where, false));
    SEED_TRY(created, text_at(n, "createdAt", where, false));
    SEED_TRY(session, text_at(n, "sessionId", where, false));
    SEED_TRY(project, text_at(n, "project", where, false));
    SEED_TRY(tags, texts_at(n, "tags", where));
    note.title = *title;
    note.summary = *summary;
    note.category = *category;
    note.transcript = *transcript;
    note.created_at = *created;
    note.session_id = *session;
    note.project = *project;
    note.tags = *tags;
    if (!note.project.empty() && !known_board(note.project))
      return vorda::err(fmt::format("{}.project names no project of the fixture: {}", where, note.project));
    if (auto c = n.find("confidence"); c != n.end() && !c->is_null()) {
      if (!c->is_number_integer()) return vorda::err(where + ".confidence must be a whole number");
      note.confidence = c->get<std::int64_t>();
    }
    // The record reader decides what a valid action is, and its message is passed on behind the
    // note's position. A missing or null list leaves the note without actions.
    if (auto a = n.find("actions"); a != n.end() && !a->is_null()) {
      auto actions = vorda::json::from_value<std::vector<vorda::records::ActionItem>>(*a);
      if (!actions.ok()) return vorda::err(fmt::format("{}.actions: {}", where, actions.error()));
      note.actions = *actions;
    }
    if (auto e = n.find("embedding"); e != n.end() && !e->is_null()) {
      if (!e->is_array()) return vorda::err(where + ".embedding must be a list of numbers");
      std::vector<float> vec;
      for (const auto& x : *e) {
        if (!x.is_number()) return vorda::err(where + ".embedding must be a list of numbers");
        // Values are narrowed to float, the element type set_note_embedding is given. The length
        // of the list is not tested here.
        vec.push_back(x.get<float>());
      }
      note.embedding = std::move(vec);
    }
    f.notes.push_back(std::move(note));
  }

  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const json& t = tasks[i];
    std::string where = fmt::format("boardTasks[{}]", i);
    if (!t.is_object()) return vorda::err(where + " must be an object");
    SEED_TRY(text, text_at(t, "text", where, true));
    SEED_TRY(board, text_at(t, "board", where, false, "all"));
    SEED_TRY(status, text_at(t, "status", where, false, "todo"));
    if (!known_board(*board)) return vorda::err(fmt::format("{}.board names no project of the fixture: {}", where, *board));
    f.tasks.push_back({*text, *board, *status});
  }

  for (std::size_t i = 0; i < stages.size(); ++i) {
    const json& s = stages[i];
    std::string where = fmt::format("stages[{}]", i);
    if (!s.is_object()) return vorda::err(where + " must be an object");
    SEED_TRY(board, text_at(s, "board", where, false, "all"));
    if (!known_board(*board)) return vorda::err(fmt::format("{}.board names no project of the fixture: {}", where, *board));
    auto list = s.find("stages");
    // Unlike the top-level lists, this one has no default: an entry that names a board but has no
    // `stages` key is an error.
    if (list == s.end()) return vorda::err(where + ": missing list `stages`");
    auto read = vorda::json::from_value<std::vector<vorda::records::TaskStage>>(*list);
    if (!read.ok()) return vorda::err(fmt::format("{}.stages: {}", where, read.error()));
    f.stages.push_back({*board, *read});
  }

  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const json& o = sessions[i];
    std::string where = fmt::format("sessions[{}]", i);
    if (!o.is_object()) return vorda::err(where + " must be an object");
    SeedSession ss;
    SEED_TRY(id, text_at(o, "id", where, true));
    // Checked while reading, so that a bad folder name stops the run before any row or file
    // exists.
    if (!plain_id(*id)) return vorda::err(where + ".id must be letters, digits, '-' or '_'");
    ss.id = *id;
    SEED_TRY(title, text_at(o, "title", where, false, "Live session"));
    SEED_TRY(status, text_at(o, "status", where, false, "ended"));
    SEED_TRY(started, text_at(o, "startedAt", where, false));
    SEED_TRY(summary, text_at(o, "summary", where, false));
    SEED_TRY(live, text_at(o, "liveTranscript", where, false));
    SEED_TRY(whisper, text_at(o, "whisperTranscript", where, false));
    SEED_TRY(windows, text_at(o, "windowsTranscript", where, false));
    SEED_TRY(you, text_at(o, "whisperYou", where, false));
    SEED_TRY(them, text_at(o, "whisperThem", where, false));
    SEED_TRY(engine, text_at(o, "transcribeEngine", where, false, "whisper"));
    SEED_TRY(error, text_at(o, "organizeError", where, false));
    SEED_TRY(fails, int_at(o, "organizeFails", where, 0));
    ss.title = *title;
    ss.status = *status;
    ss.started_at = *started;
    ss.summary = *summary;
    ss.live = *live;
    ss.whisper = *whisper;
    ss.windows = *windows;
    ss.you = *you;
    ss.them = *them;
    ss.engine = *engine;
    ss.organize_error = *error;
    ss.organize_fails = *fails;
    if (auto g = o.find("organizeGaveUp"); g != o.end() && !g->is_null()) {
      if (!g->is_boolean()) return vorda::err(where + ".organizeGaveUp must be true or false");
      ss.gave_up = g->get<bool>();
    }
    if (auto m = o.find("mindMap"); m != o.end() && !m->is_null()) {
      if (!m->is_array()) return vorda::err(where + ".mindMap must be a list");
      ss.mind_map = *m;
    }
    if (auto c = o.find("calendar"); c != o.end() && !c->is_null()) {
      // The record is read only to check it. The session keeps the JSON as given, so keys the
      // record does not use are stored too.
      auto event = vorda::json::from_value<vorda::records::CalendarEvent>(*c);
      if (!event.ok()) return vorda::err(fmt::format("{}.calendar: {}", where, event.error()));
      ss.calendar = *c;
    }
    Status clip_shape;
    const json& clips = list_at(o, "clips", clip_shape);
    if (!clip_shape.ok()) return vorda::err(where + ": " + clip_shape.error());
    for (std::size_t k = 0; k < clips.size(); ++k) {
      const json& c = clips[k];
      std::string at = fmt::format("{}.clips[{}]", where, k);
      if (!c.is_object()) return vorda::err(at + " must be an object");
      SEED_TRY(secs, int_at(c, "secs", at, 10));
      // The bounds keep the clip non-empty and its size limited: 600 seconds at 16 kHz are
      // 9,600,000 samples, about 19 MB as 16-bit audio.
      if (*secs < 1 || *secs > 600) return vorda::err(at + ".secs must lie between 1 and 600");
      SEED_TRY(cs, text_at(c, "status", at, false, "done"));
      // write_session acts only on "done", so any other word would pass there unnoticed as a
      // pending clip.
      if (*cs != "done" && *cs != "pending") return vorda::err(at + ".status must be \"done\" or \"pending\"");
      SEED_TRY(tr, text_at(c, "transcript", at, false));
      ss.clips.push_back({*secs, *cs, *tr});
    }
    f.sessions.push_back(std::move(ss));
  }
  return f;
}

// A 16 kHz mono 16-bit WAV of a soft 440 Hz tone.
Status write_wav(const std::filesystem::path& path, std::int64_t secs) {
  // One float per sample: a 10 second clip at 16 kHz takes 160,000 of them.
  std::vector<float> tone(static_cast<std::size_t>(secs) * vorda::audio::kClipRate);
  // The peak is 2000/32768, about 0.06 of full scale. Dividing the index by the rate gives the
  // time in seconds, so one period of the tone spans about 36 samples.
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(2000.0 / 32768.0 *
                                 std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / vorda::audio::kClipRate));
  const std::vector<std::uint8_t> bytes = vorda::audio::wav_from_samples(tone);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened is reported here as well, because writing to a failed stream
  // leaves it failed.
  if (!out) return vorda::err("cannot write " + path.string());
  return {};
}

// Inserts the session row, fills in its remaining columns, then adds the clips. The row comes
// first because the update needs it to exist and the chunks refer to its id. `started` serves as
// the time of the session and of each of its clips.
Status write_session(vorda::store::Db& db, const SeedSession& s, const std::string& started) {
  using namespace vorda;
  if (Status made = store::insert_import_session(db, s.id, started, s.title); !made.ok())
    return vorda::err(fmt::format("session {}: {}", s.id, made.error()));
  Status filled = db.run([&](store::Conn& c) -> Status {
    // Placeholders are numbered by argument position, with the id as ?1 although it is used last;
    // a new column needs its value added in the matching place. A session without a calendar gets
    // an empty text there, not the word "null".
    c.execute(
        "UPDATE sessions SET title=?2, status=?3, summary=?4, live_transcript=?5, whisper_transcript=?6, "
        "windows_transcript=?7, whisper_you=?8, whisper_them=?9, transcribe_engine=?10, organize_error=?11, "
        "organize_fails=?12, organize_gave_up=?13, mind_map_json=?14, calendar_json=?15 WHERE id=?1",
        s.id, s.title, s.status, s.summary, s.live, s.whisper, s.windows, s.you, s.them, s.engine, s.organize_error,
        s.organize_fails, static_cast<std::int64_t>(s.gave_up ? 1 : 0), s.mind_map.dump(),
        s.calendar.is_object() ? s.calendar.dump() : std::string());
    return {};
  });
  if (!filled.ok()) return vorda::err(fmt::format("session {}: {}", s.id, filled.error()));
  // A session without clips gets no audio folder.
  if (s.clips.empty()) return {};
  auto audio = runtime::audio_dir();
  if (!audio.ok()) return vorda::err(fmt::format("session {}: {}", s.id, audio.error()));
  const std::filesystem::path folder = *audio / s.id;
  std::error_code ec;
  // An existing folder is no error, so files already in it stay.
  std::filesystem::create_directories(folder, ec);
  if (ec) return vorda::err(fmt::format("session {}: {}", s.id, ec.message()));
  for (std::size_t k = 0; k < s.clips.size(); ++k) {
    const SeedClip& clip = s.clips[k];
    // The same id goes into the row and the file name, which ties the two together; the leading
    // index shows the clip's place, as in "chunk-0-" for the first.
    const std::string chunk_id = uuid_v4();
    const auto path = folder / fmt::format("chunk-{}-{}.wav", k, chunk_id);
    // The file is written before its row, so a failed write does not leave a chunk row pointing at
    // a missing file.
    if (Status w = write_wav(path, clip.secs); !w.ok()) return w;
    Status added = store::add_chunk(db, chunk_id, s.id, static_cast<std::int64_t>(k), path.string(), started, clip.secs,
                                    "", "");
    if (!added.ok()) return vorda::err(fmt::format("session {}: {}", s.id, added.error()));
    // A pending clip stays as add_chunk stored it, and a transcript given for it in the fixture is
    // not written.
    if (clip.status == "done") {
      Status done = db.run([&](store::Conn& c) -> Status {
        c.execute("UPDATE chunks SET status='done', transcript=?2 WHERE id=?1", chunk_id, clip.transcript);
        return {};
      });
      if (!done.ok()) return vorda::err(fmt::format("session {}: {}", s.id, done.error()));
    }
  }
  return {};
}

#undef SEED_TRY

// Inserts projects first, since the ids they receive are needed for the boards of notes, tasks and
// stages. The first failure ends the work with a message naming the item, and nothing here takes
// back what was written before it. `project_ids` is filled as projects succeed, for the caller to
// print.
Status write_fixture(vorda::store::Db& db, const Fixture& f, std::map<std::string, std::string>& project_ids) {
  using namespace vorda;
  for (const auto& p : f.projects) {
    auto row = taskstore::insert_project(db, p.name, p.aliases, p.scope);
    if (!row.ok()) return vorda::err(fmt::format("project {}: {}", p.name, row.error()));
    project_ids[p.name] = row->id;
  }
  // at() would throw for an unknown name; read_fixture has already refused those. "all" is not a
  // project and passes through unchanged.
  auto board_of = [&](const std::string& name) { return name == "all" ? std::string("all") : project_ids.at(name); };

  // Read once, so the default times differ by exact steps however long the writes take.
  const auto now = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < f.notes.size(); ++i) {
    const SeedNote& n = f.notes[i];
    // The first note gets the present time and the third, with i = 2, a time two minutes earlier.
    // A given time is passed on as written, without being parsed here.
    std::string created = n.created_at.empty() ? timefmt::rfc3339(now - std::chrono::minutes(i)) : n.created_at;
    Status s = store::upsert_ready_note(db, n.id, n.session_id, created, n.title, n.category, n.summary, n.transcript,
                                        n.actions, {}, n.tags, n.confidence);
    if (!s.ok()) return vorda::err(fmt::format("note {}: {}", n.id, s.error()));
    // The project and the embedding are attached by note id, so both steps have to follow the
    // insert of the note.
    if (!n.project.empty()) {
      Status p = store::set_note_project(db, n.id, board_of(n.project));
      if (!p.ok()) return vorda::err(fmt::format("note {}: {}", n.id, p.error()));
    }
    if (n.embedding) {
      Status e = store::set_note_embedding(db, n.id, *n.embedding);
      if (!e.ok()) return vorda::err(fmt::format("note {}: {}", n.id, e.error()));
    }
  }
  for (const auto& t : f.tasks) {
    auto card = taskstore::insert_board_task(db, t.text, board_of(t.board), t.status);
    if (!card.ok()) return vorda::err(fmt::format("board task {}: {}", t.text, card.error()));
  }
  for (const auto& s : f.stages) {
    auto saved = taskstore::save_task_stages(db, board_of(s.board), s.stages);
    if (!saved.ok()) return vorda::err(fmt::format("stages of {}: {}", s.board, saved.error()));
  }
  for (std::size_t i = 0; i < f.sessions.size(); ++i) {
    const SeedSession& s = f.sessions[i];
    // The count starts at one hour, so the first session began an hour ago and the third three
    // hours ago, none of them at the present moment.
    std::string started = s.started_at.empty() ? timefmt::rfc3339(now - std::chrono::hours(i + 1)) : s.started_at;
    if (Status w = write_session(db, s, started); !w.ok()) return w;
  }
  return {};
}

// Parses and checks the whole file before the app is created, so a bad fixture leaves the data
// folder unopened. Failures go to standard error with status 1, wrong usage with 2, and standard
// output carries only the final JSON line.
int run_seed(vorda::dev::Args args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: vorda-dev seed FILE\n");
    return 2;
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vorda-dev seed: cannot read %s\n", args[0]);
    return 1;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  // The last argument turns exceptions off; malformed text then gives a discarded value, which is
  // tested next.
  json doc = json::parse(buf.str(), nullptr, false);
  if (doc.is_discarded()) {
    std::fprintf(stderr, "vorda-dev seed: %s is not JSON\n", args[0]);
    return 1;
  }
  auto fixture = read_fixture(doc);
  if (!fixture.ok()) {
    std::fprintf(stderr, "vorda-dev seed: %s\n", fixture.error().c_str());
    return 1;
  }

  // The recording sink keeps emitted events in memory instead of printing them, so they cannot mix
  // with the answer a test reads from standard output.
  auto app = vorda::runtime::App::create(std::make_shared<vorda::RecordingEventSink>());
  auto setup = vorda::app::setup_headless(*app);
  if (!setup.ok()) {
    std::fprintf(stderr, "vorda-dev seed: setup failed: %s\n", setup.error().c_str());
    return 1;
  }
  auto state = app->state();
  if (!state || !state->db) {
    std::fprintf(stderr, "vorda-dev seed: no database\n");
    return 1;
  }
  std::map<std::string, std::string> ids;
  Status written = write_fixture(*state->db, *fixture, ids);
  if (!written.ok()) {
    std::fprintf(stderr, "vorda-dev seed: %s\n", written.error().c_str());
    return 1;
  }
  // Starts with an empty object so that a fixture without projects still prints {"projects":{}}.
  // The names come out sorted, as the map holds them, not in fixture order.
  json out = {{"projects", json::object()}};
  for (const auto& [name, id] : ids) out["projects"][name] = id;
  std::string line = out.dump();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

vorda::dev::Registration seed_registration{"seed", "seed FILE   fill the data folder of APPDATA with a fixture's notes, projects, tasks and sessions",
                             run_seed};

}  // namespace
