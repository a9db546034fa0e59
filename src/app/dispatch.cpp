/*
 * Looks up a command by name, runs its entry and hands back one Answer. Callers with a callback
 * enter through handle_call and callers that can block through invoke_command; both go through
 * dispatch_command, which runs the entry on the calling thread or as a task spawned on the App. An
 * unknown name, unparsable arguments and an exception from the entry all come back as failed
 * Answers.
 */
#include "app/dispatch.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>

#include "json/record.h"
#include "json/writer.h"
#include "util/log.h"

namespace vorda::app {

using commands::Answer;
using commands::Call;
using commands::CommandEntry;
using commands::CommandTable;
using commands::Payload;
using commands::Reply;
using commands::Runs;
using json = nlohmann::json;

// Scans from the front, so the first of two equal names wins. The pointer refers to the table's
// own storage.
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

// False means the name is unknown and the reply was not called, so the caller must answer.
bool dispatch_command(CommandTable table, Call call, Reply reply) {
  const CommandEntry* entry = find_command(table, call.command());
  if (!entry) return false;
  if (entry->runs == Runs::OnRuntime) {
    std::shared_ptr<runtime::App> app = call.app_ptr();
    auto run = entry->run;
    // Shared because both the task and the catch below need the reply; moving it into the task
    // would leave the catch nothing to call.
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

void handle_call(const std::shared_ptr<runtime::App>& app, std::string name, Payload args, Reply reply) {
  std::string command = name;
  // Copied first, since the original is moved away even when the lookup fails.
  Reply shared_reply = reply;
  if (!dispatch_command(command_table(), Call(app, std::move(name), std::move(args)), std::move(reply))) {
    shared_reply(Answer::fail(fmt::format("Command {} not found", command)));
  }
}

Answer invoke_command(const std::shared_ptr<runtime::App>& app, std::string_view name, std::string_view args_json,
                      CommandTable table) {
  // Checked here because the result of dispatch_command is ignored below: an unknown name would
  // never be answered and the wait would not end.
  if (!find_command(table, name)) return Answer::fail(fmt::format("Command {} not found", name));
  auto parsed = vorda::json::parse(args_json);
  if (!parsed) return Answer::fail(fmt::format("the arguments of command `{}` are not JSON: {}", name, parsed.error()));
  json args = std::move(parsed).value();

  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> answer;
  };
  // Shared so the mutex outlives this call while the replying thread is still releasing it.
  auto waiter = std::make_shared<Waiter>();
  dispatch_command(table, Call(app, std::string(name), std::move(args)), [waiter](Answer a) {
    std::lock_guard lock(waiter->mu);
    waiter->answer = std::move(a);
    waiter->cv.notify_all();
  });
  std::unique_lock lock(waiter->mu);
  // An entry run on this thread has already answered; the predicate then returns at once.
  waiter->cv.wait(lock, [&] { return waiter->answer.has_value(); });
  return std::move(*waiter->answer);
}

}  // namespace vorda::app
