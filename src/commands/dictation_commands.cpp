// Dictation settings and think rules, the dictation history, the listening dictionary and
// the page's own speech captions of a live session.
#include <algorithm>

#include "commands/areas.h"
#include "dictation/hud.h"
#include "dictation/settings.h"
#include "json/record.h"
#include "store/dictation_history.h"

namespace vorda::commands {
namespace {

using app::Answer;
using app::Call;

Answer answer_settings(store::Db& db) {
  return Answer::from(dictation::load_dictation_settings(db),
                      [](const records::DictationSettings& s) { return json::to_text(s); });
}

Answer invoke_get_dictation_settings(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto settings = dictation::load_dictation_settings(*(*state)->db);
  if (!settings) return Answer::fail(settings.error());
  dictation::apply_hud_style(settings->hudMark, settings->hudPlace);
  return Answer::success(json::to_text(*settings));
}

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
  wanted = {*enabled, *screen, *shortcut, *trigger, *mark, *place, *keep, *rules};

  store::Db& db = *(*state)->db;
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

constexpr app::CommandEntry kCommands[] = {
    {"get_dictation_settings", invoke_get_dictation_settings},
    {"list_dictation_history", invoke_list_dictation_history},
    {"set_dictation_settings", invoke_set_dictation_settings},
};

}  // namespace

app::CommandTable dictation_commands() { return kCommands; }

}  // namespace vorda::commands
