// The note commands: the note library (lists, one note, trash, pins, tags, deleting, notes
// that arrive from the cloud), the chat about one note, asking the notes, and reprocessing.
//
// The library commands send no event: the page takes what it shows from the answer. An
// applied chat proposal tells the page with "notes-updated" (payload null).
#include "commands/notes_commands.h"

#include <map>
#include <mutex>

#include "commands/areas.h"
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
#include "util/log.h"
#include "util/text.h"

namespace vorda::commands {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("commands"); }

Answer note_answer(const Result<records::NoteDetail>& r) {
  return Answer::from(r, [](const records::NoteDetail& n) { return json::to_text(n); });
}

Answer note_list_answer(const Result<std::vector<records::NoteListItem>>& r) {
  return Answer::from(r, [](const std::vector<records::NoteListItem>& v) { return json::to_text(v); });
}

// ---- the note library ----

Answer invoke_list_notes(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return note_list_answer(store::list_notes(*(*state)->db, false));
}

Answer invoke_list_trashed_notes(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return note_list_answer(store::list_notes(*(*state)->db, true));
}

Answer invoke_note_exists(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto r = store::note_exists(*(*state)->db, *id);
  if (!r) return Answer::fail(r.error());
  return Answer::flag(*r);
}

Answer invoke_get_note(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  return note_answer(store::get_note(*(*state)->db, *id));
}

// A change of one note, then the note read back (only after a successful change).
Answer change_then_read(store::Db& db, const std::string& id, const Status& changed) {
  if (!changed) return Answer::fail(changed.error());
  return note_answer(store::get_note(db, id));
}

Answer invoke_set_note_trashed(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto trashed = call.flag("trashed");
  if (!trashed) return Answer::fail(trashed.error());
  store::Db& db = *(*state)->db;
  return change_then_read(db, *id, store::set_note_trashed(db, *id, *trashed));
}

Answer invoke_set_note_pinned(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto pinned = call.flag("pinned");
  if (!pinned) return Answer::fail(pinned.error());
  store::Db& db = *(*state)->db;
  return change_then_read(db, *id, store::store_note_pinned(db, *id, *pinned));
}

Answer invoke_set_note_tags(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto tags = call.arg<std::vector<std::string>>("tags");
  if (!tags) return Answer::fail(tags.error());
  store::Db& db = *(*state)->db;
  return change_then_read(db, *id, store::store_note_tags(db, *id, *tags));
}

Answer invoke_delete_note_forever(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  return Answer::from(store::delete_note_forever(*(*state)->db, *id));
}

Answer invoke_fill_note_from_cloud(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto note = call.arg<records::NoteDetail>("note");
  if (!note) return Answer::fail(note.error());
  auto r = store::merge_cloud_note(*(*state)->db, *note);
  if (!r) return Answer::fail(r.error());
  return Answer::flag(*r);
}

Answer invoke_insert_note_from_cloud(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto note = call.arg<records::NoteDetail>("note");
  if (!note) return Answer::fail(note.error());
  auto r = store::insert_cloud_note(*(*state)->db, *note);
  if (!r) return Answer::fail(r.error());
  return Answer::flag(*r);
}

// ---- the chat about one note ----

// Exchanges about one note take turns, so a second exchange never saves over the first.
std::shared_ptr<std::mutex> chat_turn_lock(const std::string& id) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(mu);
  for (auto it = locks.begin(); it != locks.end();) it = it->second.expired() ? locks.erase(it) : std::next(it);
  auto& slot = locks[id];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

Answer invoke_list_note_chat(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  store::Db& db = *(*state)->db;
  auto chat = store::get_note_chat(db, *id);
  if (!chat) return Answer::fail(chat.error());
  if (organizer::refresh_chat_proposals(*chat)) {
    auto saved = store::save_note_chat(db, *id, *chat);
    if (!saved) logger()->warn("refreshed chat of note {} not saved: {}", *id, saved.error());
  }
  return Answer::success(records::chat_turns_to_json(*chat));
}

Answer invoke_chat_note(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto message_arg = call.text("message");
  if (!message_arg) return Answer::fail(message_arg.error());
  const std::string message = text::trim(*message_arg);
  if (message.empty()) return Answer::fail("Type something first.");
  store::Db& db = *(*state)->db;

  auto turn_lock = chat_turn_lock(*id);
  std::lock_guard turn(*turn_lock);
  auto note = store::get_note(db, *id);
  if (!note) return Answer::fail(note.error());
  auto chat = store::get_note_chat(db, *id);
  if (!chat) return Answer::fail(chat.error());
  organizer::refresh_chat_proposals(*chat);
  std::vector<records::ChatTurn> earlier = *chat;
  chat->push_back(records::ChatTurn{"user", message, std::nullopt});

  pipeline::start_pipeline(call.app(), (*state)->db);
  engines::spawn_llm_prewarm();
  auto engine = organizer::resolve_organize_engine();
  // Nothing will answer until the user acts: the failure says what is missing.
  if (!engine) return Answer::fail(engines::missing_thinking_brain("organize").value_or(engine.error()));

  records::ChatTurn reply{"assistant", "", std::nullopt};
  auto answered = organizer::chat_with_note(*engine, *note, earlier, message);
  if (answered) {
    reply.text = std::move(answered->reply);
    reply.proposal = std::move(answered->proposal);
  } else {
    logger()->warn("note chat: the model did not answer: {}", answered.error());
    reply.text = organizer::straight_pull_answer(message, {{note->title, note->summary}});
  }
  chat->push_back(reply);
  if (auto saved = store::save_note_chat(db, *id, *chat); !saved) return Answer::fail(saved.error());
  return Answer::success(records::chat_turn_to_json(reply));
}

Answer invoke_apply_note_proposal(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto proposal = call.arg<records::NoteProposal>("proposal");
  if (!proposal) return Answer::fail(proposal.error());
  if (records::proposal_is_empty(*proposal)) return Answer::fail("Nothing to save.");
  store::Db& db = *(*state)->db;
  if (auto applied = store::apply_proposal_to_note(db, *id, *proposal); !applied) return Answer::fail(applied.error());

  // The embedding follows the new text; a failure keeps the old one.
  if (auto n = store::get_note(db, *id)) {
    std::string tags;
    for (std::size_t i = 0; i < n->tags.size(); ++i) tags += (i ? " " : "") + n->tags[i];
    auto vec = engines::embed_document(n->title + "\n" + n->category + "\n" + tags + "\n" + n->summary);
    if (vec) {
      if (auto s = store::set_note_embedding(db, *id, *vec); !s)
        logger()->warn("embedding of note {} not stored: {}", *id, s.error());
    }
  }
  call.app().emit("notes-updated", nullptr);
  return note_answer(store::get_note(db, *id));
}

// ---- asking the notes ----

Answer invoke_ask_notes(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto question = call.text("question");
  if (!question) return Answer::fail(question.error());
  auto history = call.opt_arg<std::vector<records::ChatTurn>>("history");
  if (!history) return Answer::fail(history.error());
  std::shared_ptr<store::Db> db = (*state)->db;
  auto r = organizer::ask_notes_once(*db, *question, *history, organizer::default_context_retriever(db),
                                     [] { return organizer::resolve_organize_engine(); });
  return Answer::from(r, [](const records::AskAnswer& a) { return json::to_text(a); });
}

Answer invoke_ask_notes_streaming(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto question = call.text("question");
  if (!question) return Answer::fail(question.error());
  auto history = call.opt_arg<std::vector<records::ChatTurn>>("history");
  if (!history) return Answer::fail(history.error());
  std::string trimmed = text::trim(*question);
  if (trimmed.empty()) return Answer::fail(organizer::kAskSomethingFirst);
  organizer::spawn_ask_thread(call.app_ptr(), (*state)->db, std::move(trimmed), std::move(*history));
  return Answer::null();
}

// ---- reprocessing ----

Answer invoke_process_note(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto started = start_note_reprocessing((*state)->db, *id);
  if (!started) return Answer::fail(started.error());
  return Answer::null();
}

Answer invoke_retry_failed_notes(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  std::shared_ptr<store::Db> db = (*state)->db;
  if (auto recovered = pipeline::recover_interrupted_reprocessing(*db); !recovered)
    logger()->warn("notes left mid-reprocessing not recovered: {}", recovered.error());
  auto notes = store::list_notes(*db, false);
  if (!notes) return Answer::fail(notes.error());
  std::int32_t started = 0;
  for (const auto& n : *notes) {
    if (n.status != "error") continue;
    // A note that cannot be read or has nothing to work from is skipped; the others still run.
    auto note = store::get_note(*db, n.id);
    if (!note) {
      logger()->warn("retry of note {} skipped: {}", n.id, note.error());
      continue;
    }
    if (text::is_blank(note->audio_path) && text::is_blank(note->transcript)) {
      logger()->warn("retry of note {} skipped: {}", n.id, kNoMaterialText);
      continue;
    }
    auto r = start_note_reprocessing(db, n.id);
    if (!r) return Answer::fail(r.error());
    started += *r ? 1 : 0;
  }
  return Answer::success(std::to_string(started));
}

constexpr CommandEntry kNoteCommands[] = {
    {"apply_note_proposal", invoke_apply_note_proposal},
    {"ask_notes", invoke_ask_notes},
    {"ask_notes_streaming", invoke_ask_notes_streaming},
    {"chat_note", invoke_chat_note},
    {"delete_note_forever", invoke_delete_note_forever},
    {"fill_note_from_cloud", invoke_fill_note_from_cloud},
    {"get_note", invoke_get_note},
    {"insert_note_from_cloud", invoke_insert_note_from_cloud},
    {"list_note_chat", invoke_list_note_chat},
    {"list_notes", invoke_list_notes},
    {"list_trashed_notes", invoke_list_trashed_notes},
    {"note_exists", invoke_note_exists},
    {"process_note", invoke_process_note},
    {"retry_failed_notes", invoke_retry_failed_notes},
    {"set_note_pinned", invoke_set_note_pinned},
    {"set_note_tags", invoke_set_note_tags},
    {"set_note_trashed", invoke_set_note_trashed},
};

}  // namespace

Result<bool> start_note_reprocessing(const std::shared_ptr<store::Db>& db, const std::string& note_id) {
  auto note = store::get_note(*db, note_id);
  if (!note) return std::move(note).take_error();
  if (text::is_blank(note->audio_path) && text::is_blank(note->transcript)) return err(kNoMaterialText);
  auto tool = runtime::whisper_cli_path();
  if (!tool) return std::move(tool).take_error();
  auto model = runtime::resolve_resource(kSpeechModelResource);
  if (!model) return std::move(model).take_error();
  auto engine = organizer::resolve_organize_engine();
  if (!engine) return std::move(engine).take_error();
  pipeline::ReprocessJob job{note_id, note->transcript, *tool, *model, note->audio_path, *engine};
  return pipeline::spawn_reprocess_note(std::move(job), db, pipeline::link_similar_notes);
}

CommandTable notes_commands() { return kNoteCommands; }

}  // namespace vorda::commands
