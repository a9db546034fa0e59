#include "app/dispatch.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "json/writer.h"
#include "util/log.h"

namespace vorda::app {
using json = nlohmann::json;

// ---- answers ----

std::string json_string(std::string_view text) {
  std::string out;
  vorda::json::write_string(out, text);
  return out;
}

Answer Answer::success(std::string json_text) { return Answer{true, std::move(json_text), {}}; }
Answer Answer::null() { return Answer{true, "null", {}}; }
Answer Answer::flag(bool value) { return Answer{true, value ? "true" : "false", {}}; }
Answer Answer::text(std::string_view value) { return Answer{true, json_string(value), {}}; }
Answer Answer::fail(std::string error_text) { return Answer{false, {}, std::move(error_text)}; }

std::string Answer::to_json() const { return ok ? json : json_string(error); }

// ---- reading arguments ----

Call::Call(std::shared_ptr<App> app, std::string command, Payload args)
    : app_(std::move(app)), command_(std::move(command)), args_(std::move(args)) {}

Result<std::shared_ptr<AppState>> Call::state() const {
  auto s = app_ ? app_->state() : nullptr;
  if (!s) {
    return err(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        command_));
  }
  return s;
}

std::string Call::invalid_args(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

Result<const json*> Call::lookup(std::string_view key, bool optional) const {
  if (std::holds_alternative<Bytes>(args_)) {
    return err(invalid_args(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  const json& obj = std::get<json>(args_);
  if (obj.is_object()) {
    auto it = obj.find(std::string(key));
    if (it != obj.end()) return &*it;
  }
  if (optional) return static_cast<const json*>(nullptr);
  return err(invalid_args(key, fmt::format("command {} missing required key {}", command_, key)));
}

// ---- dispatching ----

const CommandEntry* find_command(CommandTable table, std::string_view name) {
  for (const CommandEntry& e : table) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

namespace {

// Runs a command's entry. Whatever it throws becomes the call's failure and a log line: a
// command runs on a thread of the window or of the runtime, where an escaping exception
// would end the whole application.
Answer run_entry(Answer (*run)(Call&), Call& call) {
  try {
    return run(call);
  } catch (const std::bad_alloc&) {
    log::get("app_lib")->error("command {} ran out of memory", call.command());
    return Answer::fail(fmt::format("There was not enough memory to finish {}.", call.command()));
  } catch (const std::exception& e) {
    log::get("app_lib")->error("command {} failed: {}", call.command(), e.what());
    return Answer::fail(fmt::format("{} failed: {}", call.command(), e.what()));
  } catch (...) {
    log::get("app_lib")->error("command {} failed", call.command());
    return Answer::fail(fmt::format("{} failed.", call.command()));
  }
}

}  // namespace

bool dispatch_command(CommandTable table, Call call, Reply reply) {
  const CommandEntry* entry = find_command(table, call.command());
  if (!entry) return false;
  if (entry->runs == Runs::OnRuntime) {
    std::shared_ptr<App> app = call.app_ptr();
    auto run = entry->run;
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    try {
      app->spawn([app, run, call = std::move(call), shared_reply]() mutable { (*shared_reply)(run_entry(run, call)); });
    } catch (const std::exception& e) {
      // No thread for the task: the call still gets its one answer.
      (*shared_reply)(Answer::fail(e.what()));
    }
    return true;
  }
  reply(run_entry(entry->run, call));
  return true;
}

void handle_call(const std::shared_ptr<App>& app, std::string name, Payload args, Reply reply) {
  std::string command = name;
  Reply shared_reply = reply;
  if (!dispatch_command(command_table(), Call(app, std::move(name), std::move(args)), std::move(reply))) {
    shared_reply(Answer::fail(fmt::format("Command {} not found", command)));
  }
}

Answer invoke_command(const std::shared_ptr<App>& app, std::string_view name, std::string_view args_json,
                      CommandTable table) {
  if (!find_command(table, name)) return Answer::fail(fmt::format("Command {} not found", name));
  auto parsed = vorda::json::parse(args_json);
  if (!parsed) return Answer::fail(fmt::format("the arguments of command `{}` are not JSON: {}", name, parsed.error()));
  json args = std::move(parsed).value();

  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> answer;
  };
  auto waiter = std::make_shared<Waiter>();
  dispatch_command(table, Call(app, std::string(name), std::move(args)), [waiter](Answer a) {
    std::lock_guard lock(waiter->mu);
    waiter->answer = std::move(a);
    waiter->cv.notify_all();
  });
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->answer.has_value(); });
  return std::move(*waiter->answer);
}

}  // namespace vorda::app
