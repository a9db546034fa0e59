#include "app/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace vorda::app {
namespace {

using json = nlohmann::json;

// A 64-bit float in the writer's form: shortest round trip, plain decimal from 1e-5 up
// to 1e16 (whole values with ".0"), exponent form with its sign outside that range.
std::string float_text(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  double a = std::fabs(v);
  if (a >= 1e-5 && a < 1e16) {
    if (exp >= 0) {
      std::size_t int_len = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits + std::string(int_len - digits.size(), '0') + ".0";
      } else {
        out += digits.substr(0, int_len) + "." + digits.substr(int_len);
      }
    } else {
      out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exp));
  }
  return out;
}

// What a JSON value is, as the reading messages describe it.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::value_t::string: {
      std::string out = "string \"";
      for (char c : v.get_ref<const std::string&>()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    }
    case json::value_t::array:
    case json::value_t::binary:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unknown";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}
std::string invalid_value(const json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

// An integer within [lo, hi], named `expected` in the messages.
template <class T>
Result<T> read_int(const json& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return err(invalid_value(v, expected));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return err(invalid_value(v, expected));
    } else {
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return err(invalid_value(v, expected));
    }
    return static_cast<T>(i);
  }
  return err(invalid_type(v, expected));
}

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}
Result<bool> read_flag(const json& v) {
  if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}
Result<std::vector<std::uint8_t>> read_bytes(const json& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const json& e : v) {
    auto b = read_int<std::uint8_t>(e, "u8");
    if (!b) return std::move(b).take_error();
    out.push_back(*b);
  }
  return out;
}

}  // namespace

// ---- answers ----

std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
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

Result<std::string> Call::text(std::string_view key) const { return value<std::string>(key, read_text); }
Result<bool> Call::flag(std::string_view key) const { return value<bool>(key, read_flag); }
Result<std::int64_t> Call::i64(std::string_view key) const {
  return value<std::int64_t>(key, [](const json& v) { return read_int<std::int64_t>(v, "i64"); });
}
Result<std::int32_t> Call::i32(std::string_view key) const {
  return value<std::int32_t>(key, [](const json& v) { return read_int<std::int32_t>(v, "i32"); });
}
Result<std::uint32_t> Call::u32(std::string_view key) const {
  return value<std::uint32_t>(key, [](const json& v) { return read_int<std::uint32_t>(v, "u32"); });
}
Result<std::vector<std::uint8_t>> Call::bytes(std::string_view key) const {
  return value<std::vector<std::uint8_t>>(key, read_bytes);
}
Result<std::optional<std::string>> Call::opt_text(std::string_view key) const {
  return opt_value<std::string>(key, read_text);
}
Result<std::optional<bool>> Call::opt_flag(std::string_view key) const { return opt_value<bool>(key, read_flag); }
Result<std::optional<std::int64_t>> Call::opt_i64(std::string_view key) const {
  return opt_value<std::int64_t>(key, [](const json& v) { return read_int<std::int64_t>(v, "i64"); });
}
Result<std::optional<std::int32_t>> Call::opt_i32(std::string_view key) const {
  return opt_value<std::int32_t>(key, [](const json& v) { return read_int<std::int32_t>(v, "i32"); });
}
Result<std::optional<std::uint32_t>> Call::opt_u32(std::string_view key) const {
  return opt_value<std::uint32_t>(key, [](const json& v) { return read_int<std::uint32_t>(v, "u32"); });
}
Result<std::optional<std::vector<std::uint8_t>>> Call::opt_bytes(std::string_view key) const {
  return opt_value<std::vector<std::uint8_t>>(key, read_bytes);
}

// ---- dispatching ----

const CommandEntry* find_command(CommandTable table, std::string_view name) {
  for (const CommandEntry& e : table) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

bool dispatch_command(CommandTable table, Call call, Reply reply) {
  const CommandEntry* entry = find_command(table, call.command());
  if (!entry) return false;
  if (entry->runs == Runs::OnRuntime) {
    std::shared_ptr<App> app = call.app_ptr();
    auto run = entry->run;
    app->spawn([app, run, call = std::move(call), reply = std::move(reply)]() mutable { reply(run(call)); });
    return true;
  }
  reply(entry->run(call));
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
  json args = json::parse(args_json, nullptr, false);
  if (args.is_discarded()) return Answer::fail(fmt::format("the arguments of command `{}` are not JSON", name));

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
