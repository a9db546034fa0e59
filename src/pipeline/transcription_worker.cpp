/*
 * Takes clips from the store one at a time and carries each to an outcome: completed with text,
 * completed empty, marked as an error, or put back to wait for the engine. The loop calls the
 * tick, the tick claims a clip and hands it to a short-lived runner, and the returned pause sets
 * when the next claim happens. Once a clip is closed, the session is checked for remaining clips
 * so that the last one starts the finisher. The in-flight counter is shared with other threads
 * through an atomic.
 */
#include "pipeline/transcription_worker.h"

#include <algorithm>
#include <atomic>

#include "dictation/context_names.h"
#include "engines/whisper_setup.h"
#include "pipeline/pipeline_events.h"
#include "pipeline/session_finisher.h"
#include "rules/transcript_clean.h"
#include "runtime/data_dir.h"
#include "runtime/pipeline_state.h"
#include "runtime/state.h"
#include "store/chunks.h"
#include "store/session_text.h"
#include "store/sessions.h"
#include "store/settings.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::pipeline {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> transcription_log() { return log::get("pipeline"); }

std::atomic<int> g_in_flight{0};

// Counts for as long as it lives, so every way out of a tick lowers the counter again.
struct InFlight {
  InFlight() { g_in_flight.fetch_add(1); }
  ~InFlight() { g_in_flight.fetch_sub(1); }
};

// Goes by the wording of the error. If the messages of the tool or model lookup change, these
// fragments must change too, or a clip that should wait for the engine is marked as failed
// instead.
bool engine_missing(std::string_view error) {
  return error.find("whisper-cli not found") != std::string_view::npos ||
         error.find("Missing `") != std::string_view::npos;
}

// The thank-you filter is on when the organizer modes read and hold "developer".
bool thanks_filter_on(store::Db& db) {
  auto modes = store::get_organizer_modes(db);
  return modes && std::find(modes->begin(), modes->end(), "developer") != modes->end();
}

// Works on one claimed clip. It keeps references to the store handle and options, so it must not
// outlive the tick that made it.
class ClipRun {
 public:
  ClipRun(runtime::App& app, const std::shared_ptr<store::Db>& db, const TranscriptionOptions& options,
          store::ChunkJob job)
      : app_(app), db_(db), options_(options), job_(std::move(job)) {}

  std::chrono::milliseconds run() {
    auto engine = store::get_session_transcribe_engine(*db_, job_.session_id);
    // Only a gone session stops the clip here. Another read failure leaves the engine name empty,
    // which selects the full mode.
    if (!engine && is_gone_error(engine.error())) return fail(engine.error());
    const std::string engine_name = engine ? *engine : std::string();
    auto windows_transcript = [&] {
      auto session = store::get_session(*db_, job_.session_id);
      return session ? session->windows_transcript : std::string();
    };
    const ClipMode mode =
        choose_clip_mode(options_.page_recognizer, engine_name, job_.system_audio_path, job_.kind, windows_transcript);
    if (mode == ClipMode::Skip || mode == ClipMode::CloseEmpty) return close_empty();

    auto tool = runtime::whisper_cli_path();
    auto model = runtime::resolve_resource(kSpeechModelResource);
    if (tool && model && options_.missing_engine->active()) {
      // The engine was put in place since: the waiting clips go through now, and the page
      // learns that the speech engine is ready.
      options_.missing_engine->clear();
      transcription_log()->info("speech engine found; transcribing the waiting clips");
      engines::emit_whisper_ready(app_);
    }
    if (!tool || !model) {
      // The microphone text does not depend on the tool in this mode, so the clip is closed empty
      // instead of waiting, and an ended session can still finish.
      if (mode == ClipMode::ComputerSound) {
        (void)store::complete_chunk(*db_, job_.id, job_.session_id, "", "", "", false);
        app_.emit("whisper-setup-needed", true);
        finish_session_if_drained(app_, db_, job_.session_id, options_);
        return 0ms;
      }
      // A lookback clip does not wait for the engine either.
      if (job_.kind == "lookback") return close_empty();
      return fail(!tool ? tool.error() : model.error());
    }

    auto calendar = store::get_session_calendar_json(*db_, job_.session_id);
    // Set again for each clip that gets this far, because consecutive clips can belong to
    // different sessions.
    dictation::set_session_names(dictation::session_context_names(calendar ? *calendar : std::string()));

    std::string you;
    if (mode != ClipMode::ComputerSound) {
      auto mic = audio::run_whisper(*tool, *model, job_.audio_path, options_.whisper);
      // A microphone failure ends the clip, whereas a computer-sound failure below is only logged,
      // so microphone text already obtained is kept.
      if (!mic) return fail(mic.error());
      you = std::move(*mic);
    }
    std::string them;
    if (!text::is_blank(job_.system_audio_path)) {
      auto sound = audio::run_whisper(*tool, *model, job_.system_audio_path, options_.whisper);
      if (sound)
        them = std::move(*sound);
      else
        transcription_log()->warn("computer sound of clip {} not transcribed: {}", job_.id, sound.error());
    }

    std::string joined = join_speaker_texts(you, them);
    const bool filter = thanks_filter_on(*db_);
    // Whether the clip is empty is decided on the filtered joined text; the two parts are filtered
    // separately only when there is something to store.
    if (filter) joined = rules::strip_thanks_phrases(joined);
    Status stored;
    if (text::is_blank(joined)) {
      stored = store::complete_chunk(*db_, job_.id, job_.session_id, "", "", "", false);
    } else {
      if (filter) {
        you = rules::strip_thanks_phrases(you);
        them = rules::strip_thanks_phrases(them);
      }
      stored = store::complete_chunk(*db_, job_.id, job_.session_id, joined, you, them, true);
    }
    if (!stored) return fail(stored.error());
    // Reached for blank results too, so a transcribed clip without speech still counts as
    // activity.
    runtime::touch_transcript_activity();
    emit_session_updated(app_, job_.session_id);
    finish_session_if_drained(app_, db_, job_.session_id, options_);
    return 0ms;
  }

 private:
  std::chrono::milliseconds close_empty() {
    (void)store::complete_chunk(*db_, job_.id, job_.session_id, "", "", "", false);
    finish_session_if_drained(app_, db_, job_.session_id, options_);
    return 0ms;
  }

  std::chrono::milliseconds fail(const std::string& error) {
    // Tested first because this failure is temporary: the clip goes back to the queue, and the
    // session is not checked for completion while it waits.
    if (engine_missing(error)) {
      options_.missing_engine->warn("whisper missing; waiting for setup: " + error);
      (void)store::retry_chunk(*db_, job_.id);
      app_.emit("whisper-setup-needed", true);
      return 4000ms;
    }
    if (is_gone_error(error)) {
      // Left "transcribing", the clip would hold back background work all run and again
      // at every start; it ends "error" instead, without telling the page.
      transcription_log()->info("clip {} skipped; session is gone", job_.id);
      (void)store::set_chunk_error(*db_, job_.id, error);
      return 0ms;
    }
    transcription_log()->warn("clip {} failed: {}", job_.id, error);
    (void)store::set_chunk_error(*db_, job_.id, error);
    emit_session_updated(app_, job_.session_id);
    emit_pipeline_error(app_, error);
    // A failed clip is finished as well; without this check, a session whose last clip fails would
    // not get its finisher from here.
    finish_session_if_drained(app_, db_, job_.session_id, options_);
    return 0ms;
  }

  runtime::App& app_;
  const std::shared_ptr<store::Db>& db_;
  const TranscriptionOptions& options_;
  store::ChunkJob job_;
};

}  // namespace

ClipMode choose_clip_mode(bool page_recognizer, std::string_view engine, std::string_view system_audio_path,
                          std::string_view kind, const std::function<std::string()>& windows_transcript) {
  // Both conditions are needed: a "windows" session with no page recognizer is handled like any
  // other and gets the full mode.
  const bool page_engine = page_recognizer && engine == "windows";
  if (kind == "lookback") {
    // The callback stands last so that the session is read only when its transcript decides the
    // mode. An empty callback counts as no transcript.
    if (page_engine && windows_transcript && !text::is_blank(windows_transcript())) return ClipMode::CloseEmpty;
    return ClipMode::Full;
  }
  if (!page_engine) return ClipMode::Full;
  return text::is_blank(system_audio_path) ? ClipMode::Skip : ClipMode::ComputerSound;
}

std::string join_speaker_texts(std::string_view you_text, std::string_view them_text) {
  const std::string you = text::trim(you_text);
  const std::string them = text::trim(them_text);
  // For example, " hi " and "hello" give "[You] hi [Them] hello", while "hi" alone stays
  // unlabelled.
  if (!you.empty() && !them.empty()) return "[You] " + you + " [Them] " + them;
  if (!you.empty()) return you;
  if (!them.empty()) return "[Them] " + them;
  return "";
}

std::chrono::milliseconds transcription_tick(runtime::App& app, const std::shared_ptr<store::Db>& db,
                                             const TranscriptionOptions& options) {
  // Made before the claim, so there is no moment when a clip is claimed but not counted. The
  // counter is therefore also raised briefly when the queue turns out to be empty.
  InFlight busy;
  auto claim = store::claim_next_chunk(*db);
  if (!claim) {
    // A gone error is not shown on the page, but the pause is the same.
    if (!is_gone_error(claim.error())) emit_pipeline_error(app, claim.error());
    return 2000ms;
  }
  if (!claim->has_value()) return 750ms;
  return ClipRun(app, db, options, std::move(**claim)).run();
}

// Call it after the clip's outcome is stored, since a clip still open holds the finisher back. A
// failed read of either value also returns without starting it.
void finish_session_if_drained(runtime::App& app, const std::shared_ptr<store::Db>& db, const std::string& session_id,
                               const TranscriptionOptions& options) {
  auto ended = store::is_session_ended(*db, session_id);
  if (!ended || !*ended) return;
  auto open = store::count_open_chunks(*db, session_id);
  if (!open || *open != 0) return;
  if (options.start_finisher)
    options.start_finisher(app, db, session_id);
  else
    (void)start_session_finisher(app, db, session_id);
}

bool transcription_in_flight() { return g_in_flight.load() > 0; }

void transcription_loop(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, TranscriptionOptions options,
                        runtime::StopSignal& stop) {
  while (!stop.requested()) {
    const auto pause = transcription_tick(*app, db, options);
    // A zero pause goes straight to the next claim, so a backlog drains without waiting. A pause
    // cut short by the stop signal ends the loop.
    if (pause.count() > 0 && !stop.sleep_for(pause)) break;
  }
}

}  // namespace vorda::pipeline
