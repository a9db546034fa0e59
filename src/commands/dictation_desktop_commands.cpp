// Dictation on the desktop: typing into the focused application, the foreground window's
// context, and the heads-up marker.
#include "commands/areas.h"
#include "dictation/context.h"
#include "dictation/hud.h"
#include "dictation/typing.h"
#include "json/record.h"

namespace vorda::commands {
namespace {

// The field functions take nothing and report nothing, so both this entry and the drop entry
// answer `null` in every case.
Answer invoke_hold_dictation_field(Call&) {
  dictation::hold_dictation_field();
  return Answer::null();
}

Answer invoke_drop_dictation_field(Call&) {
  dictation::drop_dictation_field();
  return Answer::null();
}

Answer invoke_type_dictation_text(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto continuing = call.flag("continuing");
  if (!continuing) return Answer::fail(continuing.error());
  // Two layers: the outer result fails only on an unreadable value, while an absent or null
  // "heard" succeeds with an empty optional. `*heard` below therefore passes on an optional, not a
  // string.
  auto heard = call.opt_text("heard");
  if (!heard) return Answer::fail(heard.error());
  return Answer::from(dictation::type_dictation_text(*(*state)->db, *text, *continuing, *heard));
}

Answer invoke_get_dictation_context(Call&) {
  return Answer::success(json::to_text(dictation::get_dictation_context()));
}

// The caption is required even when switching the marker off: `{"on": false}` alone fails with the
// missing key "caption".
Answer invoke_set_dictation_hud(Call& call) {
  auto on = call.flag("on");
  if (!on) return Answer::fail(on.error());
  auto caption = call.text("caption");
  if (!caption) return Answer::fail(caption.error());
  dictation::set_dictation_hud(*on, *caption);
  return Answer::null();
}

// All three numbers are read before the pin is set, so a bad `h` cannot leave it half updated.
// Each must fit a signed 32-bit integer.
Answer invoke_set_dictation_pin(Call& call) {
  auto x = call.i32("x");
  if (!x) return Answer::fail(x.error());
  auto y = call.i32("y");
  if (!y) return Answer::fail(y.error());
  auto h = call.i32("h");
  if (!h) return Answer::fail(h.error());
  dictation::set_dictation_pin(*x, *y, *h);
  return Answer::null();
}

// No entry asks for the asynchronous runtime, so `type_dictation_text` answers only once its
// typing call has returned.
constexpr CommandEntry kDictationDesktopCommands[] = {
    {"drop_dictation_field", invoke_drop_dictation_field},
    {"get_dictation_context", invoke_get_dictation_context},
    {"hold_dictation_field", invoke_hold_dictation_field},
    {"set_dictation_hud", invoke_set_dictation_hud},
    {"set_dictation_pin", invoke_set_dictation_pin},
    {"type_dictation_text", invoke_type_dictation_text},
};

}  // namespace

CommandTable dictation_desktop_commands() { return kDictationDesktopCommands; }

}  // namespace vorda::commands
