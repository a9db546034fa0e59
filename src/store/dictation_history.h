// What dictation typed into other applications, kept as long as the user chose, and
// the signals the user dismissed.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "records/views.h"
#include "store/db.h"

namespace vorda::store {

// One entry: id, typed, heard, app, createdAt.
using DictationEntry = records::DictationEntry;

inline constexpr std::size_t kDictationTextMaxChars = 2000;

// Trimmed, then cut to its first 2,000 characters.
std::string clip_dictation_text(const std::string& text);

// Deletes what the keep setting no longer keeps, on a connection whose lock the caller
// holds ("off": everything; "1d", "7d", "30d": entries older than that).
void prune_dictation_history(Conn& c);

// Prunes by the keep setting now (after the setting changed).
Status apply_dictation_history_keep(Db& db);

// Stores a dictated text (or extends the newest entry when `append_to_last`); absent
// when nothing was stored: a blank typed text, or keep "off".
Result<std::optional<DictationEntry>> add_dictation_history(Db& db, const std::string& typed,
                                                            const std::string& heard, const std::string& app,
                                                            bool append_to_last);

// Every kept entry, newest first (later insertion first among equal times).
Result<std::vector<DictationEntry>> list_dictation_history(Db& db);

// Remembers a dismissed signal (dismissing again renews its time).
Status add_dismissed_signal(Db& db, const std::string& signal_id);
Result<std::unordered_set<std::string>> list_dismissed_signal_ids(Db& db);

}  // namespace vorda::store
