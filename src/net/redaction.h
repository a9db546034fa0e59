// Secrets out of every text made of an exchange with another service. A peer's error page may
// echo the request it refused (its Authorization header, a key, a join code in the body);
// such text reaches log lines, stored status values, events and answers, so every secret
// the request carried is taken out of it first, in each form a peer may echo it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorda::net {

inline constexpr const char* kRedacted = "***";
// Shorter values are left: they would take letters out of ordinary words (no credential is
// that short).
inline constexpr std::size_t kMinSecretBytes = 4;

// `text` with every occurrence of each secret (of at least kMinSecretBytes) replaced by
// kRedacted: as it is, JSON-escaped, and percent-encoded (space as "+" and as "%20"). Longer
// secrets go first, so one that holds another is taken out whole.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

// Whether a header of this name carries a credential (Authorization, Proxy-Authorization,
// Cookie, and the API-key headers), ASCII case ignored.
bool is_secret_header(std::string_view name);

}  // namespace vorda::net
