// The dictation polish, the streamed polish that types as the model writes, the thought
// gate, and learning from the user's edits of a dictation.
//
// The three model commands run on the asynchronous runtime: they read what they need from
// the store, then do the model call there, so no command thread waits on a model. A job
// that breaks down answers "dictation writer stopped: {}" or "dictation gate stopped: {}".
#include <exception>

#include "commands/areas.h"
#include "dictation/context.h"
#include "dictation/edit_learning.h"
#include "dictation/history.h"
#include "dictation/polish.h"
#include "dictation/settings.h"
#include "dictation/thought_gate.h"
#include "json/record.h"
#include "store/settings.h"
#include "util/text.h"

namespace vorda::commands {
namespace {

constexpr const char* kWriterStopped = "dictation writer stopped: ";
constexpr const char* kGateStopped = "dictation gate stopped: ";

// What the polish jobs read from the store before they start.
struct PolishInputs {
  bool screen_context = true;
  std::vector<records::ThinkRule> rules;
};

Result<PolishInputs> read_polish_inputs(store::Db& db) {
  auto screen = store::read_flag_setting(db, "dictation_screen_context", true);
  if (!screen) return std::move(screen).take_error();
  return PolishInputs{*screen, dictation::load_think_rules(db)};
}

records::DictationContext job_context(bool screen_context) {
  return screen_context ? dictation::get_dictation_context() : records::DictationContext{};
}

// Runs a job; an exception is the job breaking down.
template <class F>
Answer run_job(const char* stopped, F&& job) {
  try {
    return job();
  } catch (const std::exception& e) {
    return Answer::fail(stopped + std::string(e.what()));
  } catch (...) {
    return Answer::fail(stopped + std::string("the job ended abnormally"));
  }
}

Answer invoke_polish_dictation_text(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto n_predict = call.opt_i32("nPredict");
  if (!n_predict) return Answer::fail(n_predict.error());
  auto inputs = read_polish_inputs(*(*state)->db);
  if (!inputs) return Answer::fail(inputs.error());

  return run_job(kWriterStopped, [&] {
    auto result = dictation::polish_dictation(*text, job_context(inputs->screen_context),
                                              n_predict->value_or(dictation::kDefaultPolishPredict), inputs->rules);
    return Answer::success(json::to_text(result));
  });
}

Answer invoke_stream_dictation_polish(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto n_predict = call.opt_i32("nPredict");
  if (!n_predict) return Answer::fail(n_predict.error());
  auto continuing = call.flag("continuing");
  if (!continuing) return Answer::fail(continuing.error());
  auto hide_hud = call.opt_flag("hideHud");
  if (!hide_hud) return Answer::fail(hide_hud.error());
  store::Db& db = *(*state)->db;
  auto inputs = read_polish_inputs(db);
  if (!inputs) return Answer::fail(inputs.error());

  dictation::PolishResult result;
  Answer stopped = run_job(kWriterStopped, [&] {
    result = dictation::stream_polish_dictation(*text, job_context(inputs->screen_context), n_predict->value_or(0),
                                                *continuing, hide_hud->value_or(false), inputs->rules);
    return Answer::null();
  });
  if (!stopped.ok) return stopped;
  if (!text::is_blank(result.text)) dictation::record_dictation_history(db, result.text, *text, *continuing);
  return Answer::success(json::to_text(result));
}

Answer invoke_gate_dictation_thought(Call& call) {
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  return run_job(kGateStopped, [&] { return Answer::success(json::to_text(dictation::gate_thought(*text))); });
}

Answer invoke_observe_dictation_edit(Call&) {
  return Answer::success(std::to_string(dictation::observe_dictation_edit()));
}

constexpr CommandEntry kDictationPolishCommands[] = {
    {"gate_dictation_thought", invoke_gate_dictation_thought, Runs::OnRuntime},
    {"observe_dictation_edit", invoke_observe_dictation_edit},
    {"polish_dictation_text", invoke_polish_dictation_text, Runs::OnRuntime},
    {"stream_dictation_polish", invoke_stream_dictation_polish, Runs::OnRuntime},
};

}  // namespace

CommandTable dictation_polish_commands() { return kDictationPolishCommands; }

}  // namespace vorda::commands
