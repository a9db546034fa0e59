#include "commands/call.h"

#include <fmt/format.h>

#include "json/writer.h"

namespace vorda::commands {

// ---- answers ----

std::string json_string(std::string_view text) {
  std::string out;
  json::write_string(out, text);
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

Result<const nlohmann::json*> Call::lookup(std::string_view key, bool optional) const {
  if (std::holds_alternative<Bytes>(args_)) {
    return err(invalid_args(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  const nlohmann::json& obj = std::get<nlohmann::json>(args_);
  if (obj.is_object()) {
    auto it = obj.find(std::string(key));
    if (it != obj.end()) return &*it;
  }
  if (optional) return static_cast<const nlohmann::json*>(nullptr);
  return err(invalid_args(key, fmt::format("command {} missing required key {}", command_, key)));
}

Status Call::read_fields(const json::RecordBase& record, void* out) const {
  using Mode = json::FieldEntry::Mode;
  for (const json::FieldEntry& f : record.fields()) {
    auto v = lookup(f.key, f.mode != Mode::Required);
    if (!v.ok()) return std::move(v).take_error();
    const nlohmann::json* value = v.value();
    // Absent, or null where the member keeps its own value; an optional member reads null itself.
    if (!value || (f.mode == Mode::Defaulted && value->is_null())) continue;
    std::string reason;
    if (!f.ops->read_value(*value, out, reason)) return err(invalid_args(f.key, reason));
  }
  return {};
}

}  // namespace vorda::commands
