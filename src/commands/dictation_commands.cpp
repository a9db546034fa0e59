// Dictation settings and think rules, the dictation history, the listening dictionary and
// the page's own speech captions of a live session.
#include <algorithm>

#include "commands/areas.h"
#include "commands/common_args.h"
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

Answer answer_settings(store::Db& db) {
  return Answer::from(dictation::load_dictation_settings(db),
                      [](const records::DictationSettings& s) { return json::to_text(s); });
}

Answer invoke_get_dictation_settings(Call&, runtime::AppState& state) {
  auto settings = dictation::load_dictation_settings(*state.db);
  if (!settings) return Answer::fail(settings.error());
  dictation::apply_hud_style(settings->hudMark, settings->hudPlace);
  return Answer::success(json::to_text(*settings));
}

// The arguments are the settings themselves, each key as the settings write it.
Answer invoke_set_dictation_settings(Call&, runtime::AppState& state, const records::DictationSettings& wanted) {
  store::Db& db = *state.db;
  if (auto saved = dictation::save_dictation_settings(db, wanted); !saved) return Answer::fail(saved.error());
  if (auto pruned = store::apply_dictation_history_keep(db); !pruned) return Answer::fail(pruned.error());
  dictation::apply_hud_style(wanted.hudMark, wanted.hudPlace);
  return answer_settings(db);
}

Answer invoke_list_dictation_history(Call&, runtime::AppState& state) {
  return Answer::from(store::list_dictation_history(*state.db),
                      [](const std::vector<store::DictationEntry>& list) { return json::to_text(list); });
}

// ---- the listening dictionary ----

// The most names of the page's calendar that one call hands over.
constexpr std::size_t kMaxCatalogNames = 100;

Answer answer_flag(const Result<bool>& r) { return r.ok() ? Answer::flag(*r) : Answer::fail(r.error()); }

Answer invoke_get_listening_dictionary(Call&) {
  records::DictionaryView view;
  view.corrections = dictation::list_dictionary_corrections();
  view.names = dictation::list_dictionary_names();
  view.hearing = dictation::hearing_names();
  return Answer::success(json::to_text(view));
}

struct NameArgs {
  std::string name;
};
const json::Record<NameArgs>& json_record(const NameArgs*) {
  using R = NameArgs;
  static const json::Record<R> r{"NameArgs", {json::field("name", &R::name)}};
  return r;
}

Answer invoke_learn_dictionary_name(Call&, const NameArgs& args) {
  return answer_flag(dictation::learn_dictionary_name(args.name));
}

Answer invoke_remove_dictionary_name(Call&, const NameArgs& args) {
  return answer_flag(dictation::remove_dictionary_name(args.name));
}

struct RememberContextNamesArgs {
  std::vector<std::string> names;
};
const json::Record<RememberContextNamesArgs>& json_record(const RememberContextNamesArgs*) {
  using R = RememberContextNamesArgs;
  static const json::Record<R> r{"RememberContextNamesArgs", {json::field("names", &R::names)}};
  return r;
}

Answer invoke_remember_context_names(Call&, RememberContextNamesArgs& args) {
  if (args.names.size() > kMaxCatalogNames) args.names.resize(kMaxCatalogNames);
  dictation::remember_context_names("catalog", args.names, dictation::kCatalogWeight);
  return Answer::success(std::to_string(args.names.size()));
}

struct LearnDictationCorrectionArgs {
  std::string from;
  std::string to;
};
const json::Record<LearnDictationCorrectionArgs>& json_record(const LearnDictationCorrectionArgs*) {
  using R = LearnDictationCorrectionArgs;
  static const json::Record<R> r{"LearnDictationCorrectionArgs",
                                 {json::field("from", &R::from),
                                  json::field("to", &R::to)}};
  return r;
}

Answer invoke_learn_dictation_correction(Call&, const LearnDictationCorrectionArgs& args) {
  return answer_flag(dictation::learn_correction(args.from, args.to));
}

// A final caption of the page's own speech recognition, cleaned by the dictionary and
// added to the live session's transcripts.
Answer invoke_append_windows_transcript(Call& call, runtime::AppState& state, const SessionTextArgs& args) {
  store::Db& db = *state.db;

  // The names of the session's calendar event steer the dictionary; no event (or no such
  // session) clears them.
  auto calendar = store::get_session_calendar_json(db, args.session_id);
  dictation::set_session_names(dictation::session_context_names(calendar.ok() ? *calendar : std::string()));

  std::string cleaned = dictation::apply_dictionary(args.text);
  if (auto added = store::add_windows_transcript_text(db, args.session_id, cleaned); !added)
    return Answer::fail(added.error());
  call.app().emit("session-updated", args.session_id);
  return Answer::from(store::get_session(db, args.session_id),
                      [](const records::SessionDetail& s) { return json::to_text(s); });
}

constexpr CommandEntry kDictationCommands[] = {
    {"append_windows_transcript", run<invoke_append_windows_transcript>},
    {"get_dictation_settings", run<invoke_get_dictation_settings>},
    {"get_listening_dictionary", invoke_get_listening_dictionary},
    {"learn_dictation_correction", run<invoke_learn_dictation_correction>},
    {"learn_dictionary_name", run<invoke_learn_dictionary_name>},
    {"list_dictation_history", run<invoke_list_dictation_history>},
    {"remember_context_names", run<invoke_remember_context_names>},
    {"remove_dictionary_name", run<invoke_remove_dictionary_name>},
    {"set_dictation_settings", run<invoke_set_dictation_settings>},
};

}  // namespace

CommandTable dictation_commands() { return kDictationCommands; }

}  // namespace vorda::commands
