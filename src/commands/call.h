// What a command receives and gives back: a call and its one answer.
//
// A call is a command name, its arguments (a JSON value, normally an object keyed by
// camelCase argument names, or a raw byte payload) and a reply that takes exactly one
// answer. The dispatcher (app/dispatch.h) finds the command by its exact name in the
// program's command table and runs its entry.
//
// Adding a command: declare its argument record once, a struct with a field table (see
// json/record.h), and write its handler to take the shared state and the record filled:
//
//   struct SetNotePinnedArgs {
//     std::string id;
//     bool pinned = false;
//   };
//   const json::Record<SetNotePinnedArgs>& json_record(const SetNotePinnedArgs*) {
//     static const json::Record<SetNotePinnedArgs> r{"SetNotePinnedArgs", {
//         json::field("id", &SetNotePinnedArgs::id),
//         json::field("pinned", &SetNotePinnedArgs::pinned),
//     }};
//     return r;
//   }
//
//   Answer invoke_set_note_pinned(Call&, runtime::AppState& state, const SetNotePinnedArgs& args) {
//     return Answer::from(set_note_pinned(state, args.id, args.pinned),
//                         [](const NoteDetail& n) { return json::to_text(n); });
//   }
//
// and add one line for it, `{"set_note_pinned", run<invoke_set_note_pinned>}`, to its
// area's table (src/commands/<area>_commands.cpp; the program's table,
// app/command_table.cpp, is their union in byte order of the names). `run` reads what the
// handler takes, in this order: the shared state (when it takes `runtime::AppState&`),
// then the record's fields in their declared order, and stops at the first failure, whose
// text is the complete answer: "invalid args `{key}` for command `{command}`: {reason}",
// or the not-managed state text. A field is read like `Call::arg` (required) or
// `Call::opt_arg` (a std::optional member, or json::defaulted: absent or null leaves the
// member as it was). Handlers that take nothing keep the plain form `Answer f(Call&)`.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

  // The argument record A, its fields read in declared order like `arg` (required) and
  // `opt_arg` (optional or defaulted members); the first failure's text is the answer.
  template <json::IsRecord A>
  Result<A> read() const {
    A out{};
    if (Status s = read_fields(json_record(static_cast<const A*>(nullptr)), &out); !s) return std::move(s).take_error();
    return out;
  }

  // "invalid args `{key}` for command `{command}`: {reason}".
  std::string invalid_args(std::string_view key, std::string_view reason) const;

 private:
  // The value under `key`: a bytes payload fails; an absent key fails unless `optional`
  // (then null pointer).
  Result<const nlohmann::json*> lookup(std::string_view key, bool optional) const;
  // Fills the record at `out` field by field through its table.
  Status read_fields(const json::RecordBase& record, void* out) const;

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

namespace detail {
// What a handler takes after the call: nothing, the shared state, an argument record, or
// the state and then a record.
template <class F>
struct Takes;
template <>
struct Takes<Answer (*)(Call&)> {
  static constexpr bool state = false;
  using Args = void;
};
template <>
struct Takes<Answer (*)(Call&, runtime::AppState&)> {
  static constexpr bool state = true;
  using Args = void;
};
template <class A>
  requires json::IsRecord<std::remove_const_t<A>>
struct Takes<Answer (*)(Call&, A&)> {
  static constexpr bool state = false;
  using Args = std::remove_const_t<A>;
};
template <class A>
  requires json::IsRecord<std::remove_const_t<A>>
struct Takes<Answer (*)(Call&, runtime::AppState&, A&)> {
  static constexpr bool state = true;
  using Args = std::remove_const_t<A>;
};
}  // namespace detail

// The entry of a command whose handler takes its inputs read: the state, then the argument
// record, each failure answered as it is (see the top of this header).
template <auto F>
Answer run(Call& call) {
  using T = detail::Takes<decltype(F)>;
  std::shared_ptr<runtime::AppState> state;
  if constexpr (T::state) {
    auto s = call.state();
    if (!s) return Answer::fail(s.error());
    state = std::move(s).value();
  }
  if constexpr (std::is_void_v<typename T::Args>) {
    if constexpr (T::state) {
      return F(call, *state);
    } else {
      return F(call);
    }
  } else {
    auto in = call.read<typename T::Args>();
    if (!in) return Answer::fail(in.error());
    if constexpr (T::state) {
      return F(call, *state, *in);
    } else {
      return F(call, *in);
    }
  }
}

}  // namespace vorda::commands
