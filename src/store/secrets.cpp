/*
 * Hands secrets straight to the settings functions, so results and failures come back exactly as
 * those give them.
 */
#include "store/secrets.h"

#include "store/settings.h"

namespace vorda::store {

Result<std::optional<std::string>> get_secret(Db& db, const std::string& key) { return get_setting(db, key); }

Status set_secret(Db& db, const std::string& key, const std::string& value) { return set_setting(db, key, value); }

}  // namespace vorda::store
