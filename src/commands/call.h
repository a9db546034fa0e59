// What a command receives and gives back: a call and its one answer.
//
// A call is a command name, its arguments (a JSON value, normally an object keyed by
// camelCase argument names, or a raw byte payload) and a reply that takes exactly one
// answer. The dispatcher (app/dispatch.h) finds the command by its exact name in the
// program's command table and runs its entry.
//
// Adding a command: write its entry as `Answer invoke_x(Call& call)` next to its body,
// reading its inputs in their declared order with the Call readers below and stopping
// at the first failure, e.g.
//
//   Answer invoke_set_note_pinned(Call& call) {
//     auto state = call.state();          if (!state) return Answer::fail(state.error());
//     auto id = call.text("id");          if (!id) return Answer::fail(id.error());
//     auto pinned = call.flag("pinned");  if (!pinned) return Answer::fail(pinned.error());
//     return Answer::from(set_note_pinned(**state, *id, *pinned),
//                         [](const NoteDetail& n) { return json::to_text(n); });
//   }
//
// Records and lists are read with `call.arg<NoteDetail>("note")` or
// `call.opt_arg<std::vector<ChatTurn>>("history")`.
//
// and add one line for it to its area's table (src/commands/<area>_commands.cpp; the
// program's table, app/command_table.cpp, is their union in byte order of the names). The
// readers' failure texts are complete answers: "invalid args `{key}` for command
// `{command}`: {reason}", or the not-managed state text.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "runtime/state.h"
#include "util/result.h"

namespace vorda::commands {

// One answer to a call: success JSON text, or a failure text (sent as one JSON string).
struct Answer {
  bool ok = true;
  std::string json = "null";  // success: the answer's JSON text
  std::string error;          // failure: the text the page shows as it is

  static Answer success(std::string json_text);
  static Answer null();
  static Answer flag(bool value);
  static Answer text(std::string_view value);  // a JSON string answer
  static Answer fail(std::string error_text);

  // A result through its writer (any callable giving the JSON text of the value).
  template <class T, class W>
  static Answer from(const Result<T>& r, W&& write) {
    if (!r.ok()) return fail(r.error());
    return success(write(r.value()));
  }
  static Answer from(const Status& r) { return r.ok() ? null() : fail(r.error()); }

  // What goes back to the page: the success JSON text, or the failure as a JSON string.
  std::string to_json() const;
};

// A JSON string in compact form (the failure form of an answer).
std::string json_string(std::string_view text);

// The arguments of a call: a JSON value, or raw bytes (from which no key can be read).
struct Bytes {
  std::vector<std::uint8_t> data;
};
using Payload = std::variant<nlohmann::json, Bytes>;

using Reply = std::function<void(Answer)>;

// One call, handed to the command's entry. Readers take the key and answer the value or
// the complete failure text of the call.
class Call {
 public:
  Call(std::shared_ptr<runtime::App> app, std::string command, Payload args);

  const std::string& command() const { return command_; }
  const Payload& args() const { return args_; }

  // The application handle (never fails).
  runtime::App& app() const { return *app_; }
  const std::shared_ptr<runtime::App>& app_ptr() const { return app_; }
  // The shared state, or "state not managed for field `state` on command `{}`. ...".
  Result<std::shared_ptr<runtime::AppState>> state() const;

  // An argument of any kind the JSON engine reads (json::Codec<T>): text, flag, integers
  // of every width, lists, records (object or positional form) ... An absent key, or
  // arguments that are not an object, fail with the missing-key reason; a value of the
  // wrong kind with the engine's reason ("invalid type: ...", "missing field `x`").
  template <class T>
  Result<T> arg(std::string_view key) const {
    return value<T>(key, [](const nlohmann::json& v) { return json::from_value<T>(v); });
  }
  // The optional form: an absent key or null gives no value.
  template <class T>
  Result<std::optional<T>> opt_arg(std::string_view key) const {
    return opt_value<T>(key, [](const nlohmann::json& v) { return json::from_value<T>(v); });
  }

  // The common kinds by name.
  Result<std::string> text(std::string_view key) const { return arg<std::string>(key); }
  Result<bool> flag(std::string_view key) const { return arg<bool>(key); }
  Result<std::int64_t> i64(std::string_view key) const { return arg<std::int64_t>(key); }
  Result<std::int32_t> i32(std::string_view key) const { return arg<std::int32_t>(key); }
  Result<std::uint32_t> u32(std::string_view key) const { return arg<std::uint32_t>(key); }
  Result<std::vector<std::uint8_t>> bytes(std::string_view key) const { return arg<std::vector<std::uint8_t>>(key); }
  Result<std::optional<std::string>> opt_text(std::string_view key) const { return opt_arg<std::string>(key); }
  Result<std::optional<bool>> opt_flag(std::string_view key) const { return opt_arg<bool>(key); }
  Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const { return opt_arg<std::int64_t>(key); }
  Result<std::optional<std::int32_t>> opt_i32(std::string_view key) const { return opt_arg<std::int32_t>(key); }
  Result<std::optional<std::uint32_t>> opt_u32(std::string_view key) const { return opt_arg<std::uint32_t>(key); }
  Result<std::optional<std::vector<std::uint8_t>>> opt_bytes(std::string_view key) const {
    return opt_arg<std::vector<std::uint8_t>>(key);
  }

  // A value read by a function of the caller's: `read` takes the JSON value and answers
  // the value or the reader's reason, which the call frames with the key and the command.
  template <class T, class F>
  Result<T> value(std::string_view key, F&& read) const {
    auto v = lookup(key, false);
    if (!v.ok()) return std::move(v).take_error();
    Result<T> r = read(*v.value());
    if (!r.ok()) return err(invalid_args(key, r.error()));
    return r;
  }
  template <class T, class F>
  Result<std::optional<T>> opt_value(std::string_view key, F&& read) const {
    auto v = lookup(key, true);
    if (!v.ok()) return std::move(v).take_error();
    if (!v.value() || v.value()->is_null()) return std::optional<T>{};
    Result<T> r = read(*v.value());
    if (!r.ok()) return err(invalid_args(key, r.error()));
    return std::optional<T>(std::move(r).value());
  }

  // "invalid args `{key}` for command `{command}`: {reason}".
  std::string invalid_args(std::string_view key, std::string_view reason) const;

 private:
  // The value under `key`: a bytes payload fails; an absent key fails unless `optional`
  // (then null pointer).
  Result<const nlohmann::json*> lookup(std::string_view key, bool optional) const;

  std::shared_ptr<runtime::App> app_;
  std::string command_;
  Payload args_;
};

// Where a command runs: to completion in the handler, or as a task on the
// asynchronous runtime (the dispatcher returns at once; the task answers when it ends).
enum class Runs { InHandler, OnRuntime };

struct CommandEntry {
  std::string_view name;
  Answer (*run)(Call& call);
  Runs runs = Runs::InHandler;
};
using CommandTable = std::span<const CommandEntry>;

}  // namespace vorda::commands
