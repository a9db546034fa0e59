// The settings table: text values under text keys.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/db.h"

namespace vorda::store {

// The value stored under `key`, exactly as stored; absent when the key has no row.
Result<std::optional<std::string>> get_setting(Db& db, const std::string& key);
// Creates the row or replaces its value; the value is stored exactly as given.
Status set_setting(Db& db, const std::string& key, const std::string& value);
// The same on a connection the caller holds (inside its transaction); failures throw StoreError.
std::optional<std::string> get_setting(Conn& c, const std::string& key);
void set_setting(Conn& c, const std::string& key, const std::string& value);
// Stores every pair as set_setting does, in one transaction: a failure leaves every key
// as it was.
Status set_settings(Db& db, const std::vector<std::pair<std::string, std::string>>& pairs);

// `transcribe_engine` trimmed and lower-cased; the empty text when absent.
Result<std::string> get_transcribe_engine_setting(Db& db);
// `transcribe_windows_backup`: true only for "1", "true" or "on" (trimmed, any case).
Result<bool> get_transcribe_windows_backup(Db& db);

// `organizer_modes`: the stored JSON array of lens ids with only the built-in lenses
// kept; the default list when absent or not a JSON array of strings.
Result<std::vector<std::string>> get_organizer_modes(Db& db);
// Keeps the built-in lenses of `modes` (order and repeats kept), stores them as a
// compact JSON array and answers the kept list.
Result<std::vector<std::string>> save_organizer_modes(Db& db, const std::vector<std::string>& modes);
// Reads the list as get_organizer_modes does, hands it to `change` and saves what that
// answers as save_organizer_modes does, all in one transaction, so two changes made at
// the same time never undo each other. Answers the saved list.
Result<std::vector<std::string>> update_organizer_modes(
    Db& db, const std::function<std::vector<std::string>(std::vector<std::string>)>& change);

// `dictation_history_keep` on a connection whose lock the caller holds: "off", "1d",
// "7d" or "30d"; "7d" when absent or anything else.
std::string get_dictation_history_keep(Conn& c);

// Flag settings: absent gives `fallback`; else "0", "false" and "off" (trimmed, ASCII
// letters in any case) are false and anything else, the empty text included, is true.
Result<bool> read_flag_setting(Db& db, const std::string& key, bool fallback);
// As above with the default true, and true also when the read fails.
bool read_flag_setting_or_true(Db& db, const std::string& key);

}  // namespace vorda::store
