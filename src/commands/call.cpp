/*
 * Builds the answers of commands and reads their arguments. The typed readers in the header all go
 * through `lookup`, which returns a pointer into the call's own payload, valid only while the call
 * lives. Missing keys and unreadable values are both framed by `invalid_args`, so the page sees
 * one form of failure.
 */
#include "commands/call.h"

#include <fmt/format.h>

#include "json/writer.h"

namespace vorda::commands {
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

Call::Call(std::shared_ptr<runtime::App> app, std::string command, Payload args)
    : app_(std::move(app)), command_(std::move(command)), args_(std::move(args)) {}

Result<std::shared_ptr<runtime::AppState>> Call::state() const {
  // A null application handle ends in the same failure as an application without state.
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
  // Raw bytes fail even for an optional key; they do not count as an absent one.
  if (std::holds_alternative<Bytes>(args_)) {
    return err(invalid_args(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  const json& obj = std::get<json>(args_);
  // Any other JSON value counts as having no keys: with arguments `[1]`, a required "id" is
  // reported missing and an optional one gives a null pointer.
  if (obj.is_object()) {
    auto it = obj.find(std::string(key));
    if (it != obj.end()) return &*it;
  }
  if (optional) return static_cast<const json*>(nullptr);
  return err(invalid_args(key, fmt::format("command {} missing required key {}", command_, key)));
}

}  // namespace vorda::commands
