// Secrets the user hands to vorda (`cloud_api_key`, `you_token`, ...): every read and
// write of one goes through here and never through the plain settings functions, so they
// have one place to live and are never logged. They are kept in the settings table of the
// database, whose folder is private to the user (0700) and whose files are 0600.
#pragma once

#include <optional>
#include <string>

#include "store/db.h"

namespace vorda::store {

// The secret stored under `key`; absent when there is none.
Result<std::optional<std::string>> get_secret(Db& db, const std::string& key);
// Stores `value` under `key` (replacing any earlier one).
Status set_secret(Db& db, const std::string& key, const std::string& value);

}  // namespace vorda::store
