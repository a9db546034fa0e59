// Dictation settings and think rules, the dictation history, the listening dictionary and
// the page's own speech captions of a live session.
#include <algorithm>

#include "commands/areas.h"
#include "dictation/apply.h"
#include "dictation/context_names.h"
#include "dictation/dictionary.h"
#include "dictation/hud.h"
#include "dictation/settings.h"
#include "json/record.h"
#include "store/dictation_history.h"
#include "store/session_text.h"
#include "store/sessions.h"

namespace vorda::commands {
namespace {

// Loads the settings again instead of echoing what the caller sent, so the answer after a save
// shows what the store now gives back.
Answer answer_settings(store::Db& db) {
  return Answer::from(dictation::load_dictation_settings(db),
                      [](const records::DictationSettings& s) { return json::to_text(s); });
}

// Reading the settings also applies the stored HUD mark and place, so this command has an effect
// beyond its answer. That is why it keeps the loaded value in hand instead of using
// `answer_settings`.
Answer invoke_get_dictation_settings(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto settings = dictation::load_dictation_settings(*(*state)->db);
  if (!settings) return Answer::fail(settings.error());
  dictation::apply_hud_style(settings->hudMark, settings->hudPlace);
  return Answer::success(json::to_text(*settings));
}

// All eight arguments are required and read before anything is written, so a missing or wrongly
// typed one leaves the stored settings untouched. The first bad argument in reading order is the
// one reported.
Answer invoke_set_dictation_settings(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  records::DictationSettings wanted;
  auto enabled = call.flag("enabled");
  if (!enabled) return Answer::fail(enabled.error());
  auto screen = call.flag("screenContext");
  if (!screen) return Answer::fail(screen.error());
  auto shortcut = call.text("shortcut");
  if (!shortcut) return Answer::fail(shortcut.error());
  auto trigger = call.text("triggerMode");
  if (!trigger) return Answer::fail(trigger.error());
  auto mark = call.text("hudMark");
  if (!mark) return Answer::fail(mark.error());
  auto place = call.text("hudPlace");
  if (!place) return Answer::fail(place.error());
  auto keep = call.text("historyKeep");
  if (!keep) return Answer::fail(keep.error());
  auto rules = call.arg<std::vector<records::ThinkRule>>("thinkRules");
  if (!rules) return Answer::fail(rules.error());
  // Filled by position, so the order must follow the members of `DictationSettings`. Five strings
  // stand in a row here, and swapping two of them would still compile.
  wanted = {*enabled, *screen, *shortcut, *trigger, *mark, *place, *keep, *rules};

  store::Db& db = *(*state)->db;
  // The save comes first because the pruning call is given only the database, not the new keep
  // value. A failure in either step answers at once, before the HUD style changes.
  if (auto saved = dictation::save_dictation_settings(db, wanted); !saved) return Answer::fail(saved.error());
  if (auto pruned = store::apply_dictation_history_keep(db); !pruned) return Answer::fail(pruned.error());
  dictation::apply_hud_style(wanted.hudMark, wanted.hudPlace);
  return answer_settings(db);
}

Answer invoke_list_dictation_history(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::from(store::list_dictation_history(*(*state)->db),
                      [](const std::vector<store::DictationEntry>& list) { return json::to_text(list); });
}

// ---- the listening dictionary ----

// The most names of the page's calendar that one call hands over.
constexpr std::size_t kMaxCatalogNames = 100;

// Keeps "no" apart from "failed": a result holding false is a successful answer `false`, and only
// an error becomes a failure text.
Answer answer_flag(const Result<bool>& r) { return r.ok() ? Answer::flag(*r) : Answer::fail(r.error()); }

// Needs neither the state nor arguments: the three lists come straight from the dictation
// functions, and the entry has no failure path.
Answer invoke_get_listening_dictionary(Call&) {
  records::DictionaryView view;
  view.corrections = dictation::list_dictionary_corrections();
  view.names = dictation::list_dictionary_names();
  view.hearing = dictation::hearing_names();
  return Answer::success(json::to_text(view));
}

// The name is passed on as it was sent; the flag in the answer is whatever the dictionary returns.
Answer invoke_learn_dictionary_name(Call& call) {
  auto name = call.text("name");
  if (!name) return Answer::fail(name.error());
  return answer_flag(dictation::learn_dictionary_name(*name));
}

Answer invoke_remove_dictionary_name(Call& call) {
  auto name = call.text("name");
  if (!name) return Answer::fail(name.error());
  return answer_flag(dictation::remove_dictionary_name(*name));
}

Answer invoke_remember_context_names(Call& call) {
  auto names = call.arg<std::vector<std::string>>("names");
  if (!names) return Answer::fail(names.error());
  // A longer list is cut, not refused: of 130 names the first 100 are kept and the answer is
  // `100`, while 40 names pass whole and answer `40`. Callers should therefore put the names that
  // matter most first.
  if (names->size() > kMaxCatalogNames) names->resize(kMaxCatalogNames);
  dictation::remember_context_names("catalog", *names, dictation::kCatalogWeight);
  // The count is of names handed over after the cut, not of names that were new.
  return Answer::success(std::to_string(names->size()));
}

// Direction matters: `from` is the text to be replaced and `to` its replacement, and both are
// strings, so the compiler would not notice a swap.
Answer invoke_learn_dictation_correction(Call& call) {
  auto from = call.text("from");
  if (!from) return Answer::fail(from.error());
  auto to = call.text("to");
  if (!to) return Answer::fail(to.error());
  return answer_flag(dictation::learn_correction(*from, *to));
}

// A final caption of the page's own speech recognition, cleaned by the dictionary and
// added to the live session's transcripts.
Answer invoke_append_windows_transcript(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto session_id = call.text("sessionId");
  if (!session_id) return Answer::fail(session_id.error());
  auto caption = call.text("text");
  if (!caption) return Answer::fail(caption.error());
  store::Db& db = *(*state)->db;

  // The names of the session's calendar event steer the dictionary; no event (or no such
  // session) clears them.
  auto calendar = store::get_session_calendar_json(db, *session_id);
  // Must run before `apply_dictionary`, which receives only the caption and so depends on names
  // set beforehand. A failed calendar read does not fail the command; the caption is still cleaned
  // and stored.
  dictation::set_session_names(dictation::session_context_names(calendar.ok() ? *calendar : std::string()));

  std::string cleaned = dictation::apply_dictionary(*caption);
  // The cleaned text is stored, not the raw caption. Storing comes before the event, so a listener
  // that reads the session on "session-updated" finds the new text, and no event is sent when
  // storing fails.
  if (auto added = store::add_windows_transcript_text(db, *session_id, cleaned); !added)
    return Answer::fail(added.error());
  call.app().emit("session-updated", *session_id);
  // Read back after the addition, so the answer carries the session with this caption included.
  return Answer::from(store::get_session(db, *session_id),
                      [](const records::SessionDetail& s) { return json::to_text(s); });
}

// These entries already take a `Call&` and read their own arguments, so they are listed directly.
// None sets `runs`, so each one runs to completion in the handler.
constexpr CommandEntry kDictationCommands[] = {
    {"append_windows_transcript", invoke_append_windows_transcript},
    {"get_dictation_settings", invoke_get_dictation_settings},
    {"get_listening_dictionary", invoke_get_listening_dictionary},
    {"learn_dictation_correction", invoke_learn_dictation_correction},
    {"learn_dictionary_name", invoke_learn_dictionary_name},
    {"list_dictation_history", invoke_list_dictation_history},
    {"remember_context_names", invoke_remember_context_names},
    {"remove_dictionary_name", invoke_remove_dictionary_name},
    {"set_dictation_settings", invoke_set_dictation_settings},
};

}  // namespace

CommandTable dictation_commands() { return kDictationCommands; }

}  // namespace vorda::commands
