// The note commands: the note library (lists, one note, trash, pins, tags, deleting, notes
// that arrive from the cloud), the chat about one note, asking the notes, and reprocessing.
//
// The library commands send no event: the page takes what it shows from the answer. An
// applied chat proposal tells the page with "notes-updated" (payload null).
#include "commands/notes_commands.h"

#include <map>
#include <mutex>

#include "commands/areas.h"
#include "commands/common_args.h"
#include "engines/embeddings.h"
#include "engines/engine_choice.h"
#include "engines/local_servers.h"
#include "json/record.h"
#include "organizer/ask_notes.h"
#include "organizer/blocking_completion.h"
#include "organizer/note_chat.h"
#include "pipeline/pipeline_start.h"
#include "pipeline/reprocess_thread.h"
#include "pipeline/similarity_worker.h"
#include "records/chat.h"
#include "records/note.h"
#include "records/views.h"
#include "runtime/data_dir.h"
#include "store/cloud_notes.h"
#include "store/db.h"
#include "store/note_embeddings.h"
#include "store/note_updates.h"
#include "store/notes.h"
#include "store/organizer_writes.h"
#include "util/input_bounds.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::commands {
namespace {

// Answers the page's requests about notes, from the library and cloud arrivals through chat and
// questions to reprocessing. Each handler takes the shared database from the app state, calls the
// store, organizer or pipeline, and turns the result into an Answer holding JSON text or the first
// error. A change of a note's trash, pin or tag state is followed by a fresh read, so the page
// gets what was stored. Chat exchanges about one note are serialized by a lock kept per note id.
// Both reprocessing commands go through start_note_reprocessing, which checks everything a run
// needs before a thread starts.
Answer note_answer(const Result<records::NoteDetail>& r) {
  return Answer::from(r, [](const records::NoteDetail& n) { return json::to_text(n); });
}

Answer note_list_answer(const Result<std::vector<records::NoteListItem>>& r) {
  return Answer::from(r, [](const std::vector<records::NoteListItem>& v) { return json::to_text(v); });
}

// ---- the note library ----

// The note list; with a `limit`, only its first `limit` notes (the page reads the first
// screenful of a large library before the whole list). Arguments that are not an object hold
// no limit: they list every note, as they always did.
Answer invoke_list_notes(Call& call, runtime::AppState& state) {
  // The arguments need not be JSON at all, so the type is tested first; anything but a JSON object
  // falls through to the full list.
  if (const auto* args = std::get_if<nlohmann::json>(&call.args()); args && args->is_object()) {
    auto limit = call.opt_u32("limit");
    if (!limit) return Answer::fail(limit.error());
    // This tests whether a limit was given, not its value: {"limit": 20} asks for 20 notes,
    // {"limit": 0} still goes to first_listed_notes with 0, and {} falls through to the whole
    // list.
    if (*limit) return note_list_answer(store::first_listed_notes(*state.db, **limit));
  }
  return note_list_answer(store::list_notes(*state.db, false));
}

Answer invoke_list_trashed_notes(Call&, runtime::AppState& state) {
  // The flag picks which side of the trash is listed: true here, false for the ordinary list.
  return note_list_answer(store::list_notes(*state.db, true));
}

Answer invoke_note_exists(Call&, runtime::AppState& state, const IdArgs& args) {
  auto r = store::note_exists(*state.db, args.id);
  if (!r) return Answer::fail(r.error());
  return Answer::flag(*r);
}

// The note as the page shows it: a field that does not read counts as absent, and text that is
// not UTF-8 holds U+FFFD (store::view_note), so that a note the list shows also opens.
Answer invoke_get_note(Call&, runtime::AppState& state, const IdArgs& args) {
  return note_answer(store::view_note(*state.db, args.id));
}

// A change of one note, then the note read back (only after a successful change), as the page
// shows it: a change of one field never fails over another field that does not read.
Answer change_then_read(store::Db& db, const std::string& id, const Status& changed) {
  // The change itself has already run by now, because callers pass the store call as an argument;
  // this only decides whether the note is read back or the error is answered.
  if (!changed) return Answer::fail(changed.error());
  return note_answer(store::view_note(db, id));
}

struct SetNoteTrashedArgs {
  std::string id;
  bool trashed = false;
};
// The pointer parameter is never read; its type alone selects this overload for the argument
// struct. The record is built once, on the first call, and lives until the program ends, so the
// returned reference stays valid. The quoted names are the keys in the page's JSON and must change
// together with the page.
const json::Record<SetNoteTrashedArgs>& json_record(const SetNoteTrashedArgs*) {
  using R = SetNoteTrashedArgs;
  static const json::Record<R> r{"SetNoteTrashedArgs",
                                 {json::field("id", &R::id),
                                  json::field("trashed", &R::trashed)}};
  return r;
}

Answer invoke_set_note_trashed(Call&, runtime::AppState& state, const SetNoteTrashedArgs& args) {
  store::Db& db = *state.db;
  return change_then_read(db, args.id, store::set_note_trashed(db, args.id, args.trashed));
}

struct SetNotePinnedArgs {
  std::string id;
  bool pinned = false;
};
const json::Record<SetNotePinnedArgs>& json_record(const SetNotePinnedArgs*) {
  using R = SetNotePinnedArgs;
  static const json::Record<R> r{"SetNotePinnedArgs", {json::field("id", &R::id), json::field("pinned", &R::pinned)}};
  return r;
}

Answer invoke_set_note_pinned(Call&, runtime::AppState& state, const SetNotePinnedArgs& args) {
  store::Db& db = *state.db;
  return change_then_read(db, args.id, store::store_note_pinned(db, args.id, args.pinned));
}

struct SetNoteTagsArgs {
  std::string id;
  std::vector<std::string> tags;
};
const json::Record<SetNoteTagsArgs>& json_record(const SetNoteTagsArgs*) {
  using R = SetNoteTagsArgs;
  static const json::Record<R> r{"SetNoteTagsArgs", {json::field("id", &R::id), json::field("tags", &R::tags)}};
  return r;
}

Answer invoke_set_note_tags(Call&, runtime::AppState& state, const SetNoteTagsArgs& args) {
  store::Db& db = *state.db;
  return change_then_read(db, args.id, store::store_note_tags(db, args.id, args.tags));
}

Answer invoke_delete_note_forever(Call&, runtime::AppState& state, const IdArgs& args) {
  // Nothing is read back here, unlike the other changes: after a successful delete there is no
  // note left to show.
  return Answer::from(store::delete_note_forever(*state.db, args.id));
}

struct CloudNoteArgs {
  // The whole note arrives nested under one "note" key, not as top-level fields.
  records::NoteDetail note;
};
const json::Record<CloudNoteArgs>& json_record(const CloudNoteArgs*) {
  using R = CloudNoteArgs;
  static const json::Record<R> r{"CloudNoteArgs", {json::field("note", &R::note)}};
  return r;
}

Answer invoke_fill_note_from_cloud(Call&, runtime::AppState& state, const CloudNoteArgs& args) {
  // The answer is the store's yes or no, not the note; a page that wants the merged text has to
  // ask for it separately.
  auto r = store::merge_cloud_note(*state.db, args.note);
  if (!r) return Answer::fail(r.error());
  return Answer::flag(*r);
}

Answer invoke_insert_note_from_cloud(Call&, runtime::AppState& state, const CloudNoteArgs& args) {
  auto r = store::insert_cloud_note(*state.db, args.note);
  if (!r) return Answer::fail(r.error());
  return Answer::flag(*r);
}

// ---- the chat about one note ----

// Exchanges about one note take turns, so a second exchange never saves over the first.
std::shared_ptr<std::mutex> chat_turn_lock(const std::string& id) {
  static std::mutex mu;
  // Weak pointers let a mutex die with its last user; the map alone never keeps one alive.
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  // This guard covers only the lookup. Waiting for a turn happens in the caller on the returned
  // mutex, so a slow chat about one note does not hold up the others.
  std::lock_guard lock(mu);
  // Each call first drops the entries whose mutex is gone, so the map does not grow with every
  // note ever chatted about. The iterator moves on through the value erase returns, as the erased
  // one is no longer valid.
  for (auto it = locks.begin(); it != locks.end();) it = it->second.expired() ? locks.erase(it) : std::next(it);
  // A new id gets an empty weak pointer here, whose lock() gives null, so the branch below makes
  // the mutex. If one exchange about "n1" is running, a second finds the entry alive and gets the
  // same mutex.
  auto& slot = locks[id];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  // The caller must hold this shared pointer for as long as it holds the lock; otherwise the mutex
  // could be destroyed while locked, and the next caller would get a different one.
  return m;
}

Answer invoke_list_note_chat(Call&, runtime::AppState& state, const IdArgs& args) {
  store::Db& db = *state.db;
  auto chat = store::get_note_chat(db, args.id);
  if (!chat) return Answer::fail(chat.error());
  // The refresh alters the turns in memory and reports whether anything changed, so an unchanged
  // chat causes no write. A failed save is only logged, because the page still gets the refreshed
  // turns below.
  if (organizer::refresh_chat_proposals(*chat)) {
    auto saved = store::save_note_chat(db, args.id, *chat);
    if (!saved) commands_log()->warn("refreshed chat of note {} not saved: {}", args.id, saved.error());
  }
  return Answer::success(records::chat_turns_to_json(*chat));
}

struct ChatNoteArgs {
  std::string id;
  std::string message;
};
const json::Record<ChatNoteArgs>& json_record(const ChatNoteArgs*) {
  using R = ChatNoteArgs;
  static const json::Record<R> r{"ChatNoteArgs", {json::field("id", &R::id), json::field("message", &R::message)}};
  return r;
}

Answer invoke_chat_note(Call& call, runtime::AppState& state, const ChatNoteArgs& args) {
  // The trimmed text is what gets stored and sent to the model; a message of blanks alone is
  // refused before any lock or read.
  const std::string message = text::trim(args.message);
  if (message.empty()) return Answer::fail("Type something first.");
  store::Db& db = *state.db;

  // Declared before the guard on purpose: locals are destroyed in reverse order, so the mutex is
  // unlocked before this pointer lets go of it. The turn lasts through the model's answer and the
  // save, so a second message about the same note waits and then reads a chat that already holds
  // the first exchange.
  auto turn_lock = chat_turn_lock(args.id);
  std::lock_guard turn(*turn_lock);
  // Read to talk about: only the chat is written back.
  auto note = store::view_note(db, args.id);
  if (!note) return Answer::fail(note.error());
  auto chat = store::get_note_chat(db, args.id);
  if (!chat) return Answer::fail(chat.error());
  // The result is ignored here because the whole chat is saved at the end anyway.
  organizer::refresh_chat_proposals(*chat);
  // Copied before the new message is appended: the model gets the earlier turns and the message
  // separately, and would otherwise see the message twice.
  std::vector<records::ChatTurn> earlier = *chat;
  chat->push_back(records::ChatTurn{"user", message, std::nullopt});

  pipeline::start_pipeline(call.app(), state.db);
  engines::spawn_llm_prewarm();
  auto engine = organizer::resolve_organize_engine();
  // Nothing will answer until the user acts: the failure says what is missing.
  if (!engine) return Answer::fail(engines::missing_thinking_brain("organize").value_or(engine.error()));

  records::ChatTurn reply{"assistant", "", std::nullopt};
  auto answered = organizer::chat_with_note(*engine, *note, earlier, message);
  // A model failure does not fail the command: the reply is then drawn from the note's own title
  // and summary, carries no proposal, and is saved like any other turn.
  if (answered) {
    reply.text = std::move(answered->reply);
    reply.proposal = std::move(answered->proposal);
  } else {
    commands_log()->warn("note chat: the model did not answer: {}", answered.error());
    reply.text = organizer::straight_pull_answer(message, {{note->title, note->summary}});
  }
  chat->push_back(reply);
  // Both new turns are written in one save. If it fails, the command fails and the reply is not
  // shown.
  if (auto saved = store::save_note_chat(db, args.id, *chat); !saved) return Answer::fail(saved.error());
  return Answer::success(records::chat_turn_to_json(reply));
}

struct ApplyNoteProposalArgs {
  std::string id;
  records::NoteProposal proposal;
};
const json::Record<ApplyNoteProposalArgs>& json_record(const ApplyNoteProposalArgs*) {
  using R = ApplyNoteProposalArgs;
  static const json::Record<R> r{"ApplyNoteProposalArgs",
                                 {json::field("id", &R::id),
                                  json::field("proposal", &R::proposal)}};
  return r;
}

Answer invoke_apply_note_proposal(Call& call, runtime::AppState& state, const ApplyNoteProposalArgs& args) {
  if (records::proposal_is_empty(args.proposal)) return Answer::fail("Nothing to save.");
  store::Db& db = *state.db;
  // The proposal is stored before the embedding is computed, because the text to embed is read
  // back from the store and must include the change.
  if (auto applied = store::apply_proposal_to_note(db, args.id, args.proposal); !applied)
    return Answer::fail(applied.error());

  // The embedding follows the new text; a failure keeps the old one.
  if (auto n = store::view_note(db, args.id)) {
    std::string tags;
    // Joins the tags with single spaces and none in front: "work" and "budget" give "work budget".
    for (std::size_t i = 0; i < n->tags.size(); ++i) tags += (i ? " " : "") + n->tags[i];
    auto vec = engines::embed_document(n->title + "\n" + n->category + "\n" + tags + "\n" + n->summary);
    // When no vector can be made, the step is skipped and the command still succeeds, as the
    // note's text is already saved.
    if (vec) {
      if (auto s = store::set_note_embedding(db, args.id, *vec); !s)
        commands_log()->warn("embedding of note {} not stored: {}", args.id, s.error());
    }
  }
  call.app().emit("notes-updated", nullptr);
  return note_answer(store::view_note(db, args.id));
}

// ---- asking the notes ----

struct AskArgs {
  std::string question;
  // Optional, so a question without earlier turns may leave the key out.
  std::optional<std::vector<records::ChatTurn>> history;
};
const json::Record<AskArgs>& json_record(const AskArgs*) {
  using R = AskArgs;
  static const json::Record<R> r{"AskArgs",
                                 {json::field("question", &R::question),
                                  json::field("history", &R::history)}};
  return r;
}

Answer invoke_ask_notes(Call&, runtime::AppState& state, const AskArgs& args) {
  if (auto problem = bounds::query_problem(args.question, "question")) return Answer::fail(std::move(*problem));
  std::shared_ptr<store::Db> db = state.db;
  // The engine is handed over as a function, so it is looked up when ask_notes_once calls it, not
  // before.
  auto r = organizer::ask_notes_once(*db, args.question, args.history, organizer::default_context_retriever(db),
                                     [] { return organizer::resolve_organize_engine(); });
  return Answer::from(r, [](const records::AskAnswer& a) { return json::to_text(a); });
}

Answer invoke_ask_notes_streaming(Call& call, runtime::AppState& state, AskArgs& args) {
  if (auto problem = bounds::query_problem(args.question, "question")) return Answer::fail(std::move(*problem));
  std::string trimmed = text::trim(args.question);
  if (trimmed.empty()) return Answer::fail(organizer::kAskSomethingFirst);
  // The question and history are moved into the call, which is why this handler takes its
  // arguments by non-const reference; neither may be used afterwards. The null answer below
  // carries no reply text.
  organizer::spawn_ask_thread(call.app_ptr(), state.db, std::move(trimmed), std::move(args.history));
  return Answer::null();
}

// ---- reprocessing ----

Answer invoke_process_note(Call&, runtime::AppState& state, const IdArgs& args) {
  // The yes or no about a new thread is dropped: the page gets null both when one started and when
  // the note was already being reprocessed.
  auto started = start_note_reprocessing(state.db, args.id);
  if (!started) return Answer::fail(started.error());
  return Answer::null();
}

Answer invoke_retry_failed_notes(Call&, runtime::AppState& state) {
  std::shared_ptr<store::Db> db = state.db;
  // Runs before the list is read, so that the statuses below include whatever the recovery
  // changed. Its failure is logged and the retry goes on.
  if (auto recovered = pipeline::recover_interrupted_reprocessing(*db); !recovered)
    commands_log()->warn("notes left mid-reprocessing not recovered: {}", recovered.error());
  auto notes = store::list_notes(*db, false);
  if (!notes) return Answer::fail(notes.error());
  std::int32_t started = 0;
  for (const auto& n : *notes) {
    if (n.status != "error") continue;
    // A note that cannot be read or has nothing to work from is skipped; the others still run.
    auto note = store::get_note(*db, n.id);
    if (!note) {
      commands_log()->warn("retry of note {} skipped: {}", n.id, note.error());
      continue;
    }
    // start_note_reprocessing makes the same check, but its error would end the whole loop;
    // testing here first turns it into a skip.
    if (text::is_blank(note->audio_path) && text::is_blank(note->transcript)) {
      commands_log()->warn("retry of note {} skipped: {}", n.id, kNoMaterialText);
      continue;
    }
    auto r = start_note_reprocessing(db, n.id);
    // A failure at this point, such as a missing speech model, ends the command. Notes started
    // earlier in the loop are not stopped, and their count is not reported.
    if (!r) return Answer::fail(r.error());
    // Counts new threads only: with three failed notes, one of them already running, the answer is
    // 2.
    started += *r ? 1 : 0;
  }
  return Answer::success(std::to_string(started));
}

// Entries stand in order of command name. run<> adapts handlers of different shapes, with or
// without parsed arguments.
constexpr CommandEntry kNoteCommands[] = {
    {"apply_note_proposal", run<invoke_apply_note_proposal>},
    {"ask_notes", run<invoke_ask_notes>},
    {"ask_notes_streaming", run<invoke_ask_notes_streaming>},
    {"chat_note", run<invoke_chat_note>},
    {"delete_note_forever", run<invoke_delete_note_forever>},
    {"fill_note_from_cloud", run<invoke_fill_note_from_cloud>},
    {"get_note", run<invoke_get_note>},
    {"insert_note_from_cloud", run<invoke_insert_note_from_cloud>},
    {"list_note_chat", run<invoke_list_note_chat>},
    {"list_notes", run<invoke_list_notes>},
    {"list_trashed_notes", run<invoke_list_trashed_notes>},
    {"note_exists", run<invoke_note_exists>},
    {"process_note", run<invoke_process_note>},
    {"retry_failed_notes", run<invoke_retry_failed_notes>},
    {"set_note_pinned", run<invoke_set_note_pinned>},
    {"set_note_tags", run<invoke_set_note_tags>},
    {"set_note_trashed", run<invoke_set_note_trashed>},
};

}  // namespace

// Every requirement is checked in turn and the thread is started last, so a failure on the way
// leaves nothing half started.
Result<bool> start_note_reprocessing(const std::shared_ptr<store::Db>& db, const std::string& note_id) {
  auto note = store::get_note(*db, note_id);
  if (!note) return std::move(note).take_error();
  // Either source is enough: a note with a transcript but no audio still passes, and so does the
  // reverse.
  if (text::is_blank(note->audio_path) && text::is_blank(note->transcript)) return err(kNoMaterialText);
  auto tool = runtime::whisper_cli_path();
  if (!tool) return std::move(tool).take_error();
  auto model = runtime::resolve_resource(kSpeechModelResource);
  if (!model) return std::move(model).take_error();
  auto engine = organizer::resolve_organize_engine();
  // The engine is settled before the job is built, so a missing one is reported to the caller and
  // not discovered inside the thread.
  if (!engine) return std::move(engine).take_error();
  pipeline::ReprocessJob job{note_id, note->transcript, *tool, *model, note->audio_path, *engine};
  // Linking similar notes is passed in as a function for the reprocessing to call; the shared
  // database pointer goes along with it.
  return pipeline::spawn_reprocess_note(std::move(job), db, pipeline::link_similar_notes);
}

CommandTable notes_commands() { return kNoteCommands; }

}  // namespace vorda::commands
