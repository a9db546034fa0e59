/*
 * Reads and writes text values in the settings table and turns some of them into flags, fixed
 * choices or a list of lens ids. The Conn overloads hold the plain SQL, and the Db overloads run
 * them through db.run. Most typed readers start from the Db get_setting and hand a failed read on
 * as an error. Since set_setting takes any text under any key, the readers check and normalize
 * what they find instead of relying on the writer.
 */
#include "store/settings.h"

#include <nlohmann/json.hpp>

#include "json/record.h"
#include "rules/lenses.h"
#include "util/flags.h"
#include "util/text.h"

namespace vorda::store {

std::optional<std::string> get_setting(Conn& c, const std::string& key) {
  return c.query_opt("SELECT value FROM settings WHERE key=?1", [](const Row& r) { return r.text(0); }, key);
}

void set_setting(Conn& c, const std::string& key, const std::string& value) {
  c.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
      key, value);
}

Result<std::optional<std::string>> get_setting(Db& db, const std::string& key) {
  // The first argument picks the overload: passing `c` reaches the Conn version, while passing
  // `db` here would call this function again without end.
  return db.run([&](Conn& c) -> Result<std::optional<std::string>> { return get_setting(c, key); });
}

Status set_setting(Db& db, const std::string& key, const std::string& value) {
  return db.run([&](Conn& c) -> Status {
    set_setting(c, key, value);
    return {};
  });
}

Status set_settings(Db& db, const std::vector<std::pair<std::string, std::string>>& pairs) {
  return db.transact([&](Conn& c) -> Status {
    // Pairs are written in list order, so when a key occurs twice the later value stays.
    for (const auto& [key, value] : pairs) {
      c.execute(
          "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
          "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
          key, value);
    }
    return {};
  });
}

Result<std::string> get_transcribe_engine_setting(Db& db) {
  auto v = get_setting(db, "transcribe_engine");
  if (!v.ok()) return std::move(v).take_error();
  return text::to_lower(text::trim_view(v->value_or("")));
}

Result<bool> get_transcribe_windows_backup(Db& db) {
  auto v = get_setting(db, "transcribe_windows_backup");
  if (!v.ok()) return std::move(v).take_error();
  std::string s = text::to_lower(text::trim_view(v->value_or("")));
  // An absent row has become the empty text by now and so reads as false. " On " gives true, "yes"
  // gives false.
  return s == "1" || s == "true" || s == "on";
}

namespace {

// Read by the strict reader, like every stored JSON value.
std::optional<std::vector<std::string>> read_string_array(const std::string& s) {
  auto list = json::from_text<std::vector<std::string>>(s);
  // Nothing here means unreadable; a stored "[]" is readable and comes back as an empty list,
  // which the caller treats differently.
  if (!list.ok()) return std::nullopt;
  return std::move(list).value();
}

std::vector<std::string> builtin_only(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    if (rules::is_builtin_lens(id)) out.push_back(id);
  }
  return out;
}

}  // namespace

namespace {

std::vector<std::string> organizer_modes_from(const std::optional<std::string>& stored) {
  if (!stored) return rules::default_organizer_modes();
  auto list = read_string_array(*stored);
  if (!list) return rules::default_organizer_modes();
  // The default list stands in only for an absent or unreadable value. A stored "[]", or a list in
  // which no id is built in, stays empty.
  return builtin_only(*list);
}

}  // namespace

Result<std::vector<std::string>> get_organizer_modes(Db& db) {
  auto v = get_setting(db, "organizer_modes");
  if (!v.ok()) return std::move(v).take_error();
  return organizer_modes_from(*v);
}

Result<std::vector<std::string>> save_organizer_modes(Db& db, const std::vector<std::string>& modes) {
  std::vector<std::string> kept = builtin_only(modes);
  Status st = set_setting(db, "organizer_modes", json::to_text(kept));
  if (!st.ok()) return std::move(st).take_error();
  return kept;
}

Result<std::vector<std::string>> update_organizer_modes(
    Db& db, const std::function<std::vector<std::string>(std::vector<std::string>)>& change) {
  return db.transact([&](Conn& c) -> Result<std::vector<std::string>> {
    auto stored = c.query_opt("SELECT value FROM settings WHERE key='organizer_modes'",
                              [](const Row& r) { return r.text(0); });
    // `change` runs while the transaction is open. It sees the filtered list, and its answer is
    // filtered again, so an id it adds that is not built in is dropped.
    std::vector<std::string> kept = builtin_only(change(organizer_modes_from(stored)));
    c.execute(
        "INSERT INTO settings (key, value) VALUES ('organizer_modes', ?1)\n"
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
        json::to_text(kept));
    return kept;
  });
}

std::string get_dictation_history_keep(Conn& c) {
  auto v = c.query_opt("SELECT value FROM settings WHERE key='dictation_history_keep'",
                       [](const Row& r) { return r.text(0); });
  if (!v) return "7d";
  std::string t = text::trim(*v);
  // Case counts here: " 30d " gives "30d", but "30D" falls through to "7d".
  if (t == "1d" || t == "7d" || t == "off" || t == "30d") return t;
  return "7d";
}

Result<bool> read_flag_setting(Db& db, const std::string& key, bool fallback) {
  auto v = get_setting(db, key);
  if (!v.ok()) return std::move(v).take_error();
  // Only a missing row takes the fallback; a stored empty text goes on to flag_value.
  if (!v->has_value()) return fallback;
  return flag_value(std::string_view(**v));
}

bool read_flag_setting_or_true(Db& db, const std::string& key) {
  auto v = get_setting(db, key);
  if (!v.ok() || !v->has_value()) return true;
  return flag_value(std::string_view(**v));
}

}  // namespace vorda::store
