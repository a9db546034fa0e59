// Dictation on the desktop: typing into the focused application, the foreground window's
// context, and the heads-up marker.
#include "commands/areas.h"
#include "dictation/context.h"
#include "dictation/hud.h"
#include "dictation/typing.h"
#include "json/record.h"

namespace vorda::commands {
namespace {

Answer invoke_hold_dictation_field(Call&) {
  dictation::hold_dictation_field();
  return Answer::null();
}

Answer invoke_drop_dictation_field(Call&) {
  dictation::drop_dictation_field();
  return Answer::null();
}

struct TypeDictationTextArgs {
  std::string text;
  bool continuing = false;
  std::optional<std::string> heard;
};
const json::Record<TypeDictationTextArgs>& json_record(const TypeDictationTextArgs*) {
  using R = TypeDictationTextArgs;
  static const json::Record<R> r{"TypeDictationTextArgs",
                                 {json::field("text", &R::text),
                                  json::field("continuing", &R::continuing),
                                  json::field("heard", &R::heard)}};
  return r;
}

Answer invoke_type_dictation_text(Call&, runtime::AppState& state, const TypeDictationTextArgs& args) {
  return Answer::from(dictation::type_dictation_text(*state.db, args.text, args.continuing, args.heard));
}

Answer invoke_get_dictation_context(Call&) {
  return Answer::success(json::to_text(dictation::get_dictation_context()));
}

struct SetDictationHudArgs {
  bool on = false;
  std::string caption;
};
const json::Record<SetDictationHudArgs>& json_record(const SetDictationHudArgs*) {
  using R = SetDictationHudArgs;
  static const json::Record<R> r{"SetDictationHudArgs",
                                 {json::field("on", &R::on),
                                  json::field("caption", &R::caption)}};
  return r;
}

Answer invoke_set_dictation_hud(Call&, const SetDictationHudArgs& args) {
  dictation::set_dictation_hud(args.on, args.caption);
  return Answer::null();
}

struct SetDictationPinArgs {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t h = 0;
};
const json::Record<SetDictationPinArgs>& json_record(const SetDictationPinArgs*) {
  using R = SetDictationPinArgs;
  static const json::Record<R> r{"SetDictationPinArgs",
                                 {json::field("x", &R::x),
                                  json::field("y", &R::y),
                                  json::field("h", &R::h)}};
  return r;
}

Answer invoke_set_dictation_pin(Call&, const SetDictationPinArgs& args) {
  dictation::set_dictation_pin(args.x, args.y, args.h);
  return Answer::null();
}

constexpr CommandEntry kDictationDesktopCommands[] = {
    {"drop_dictation_field", invoke_drop_dictation_field},
    {"get_dictation_context", invoke_get_dictation_context},
    {"hold_dictation_field", invoke_hold_dictation_field},
    {"set_dictation_hud", run<invoke_set_dictation_hud>},
    {"set_dictation_pin", run<invoke_set_dictation_pin>},
    {"type_dictation_text", run<invoke_type_dictation_text>},
};

}  // namespace

CommandTable dictation_desktop_commands() { return kDictationDesktopCommands; }

}  // namespace vorda::commands
