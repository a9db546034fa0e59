// Secrets out of every text made of an exchange with another service. A peer's error page may
// echo the request it refused (its Authorization header, a key, a join code in the body);
// such text reaches log lines, stored status values, events and answers, so every secret
// the request carried is taken out of it first, in each form a peer may echo it. Texts are
// redacted whole, before any cut, so that no cut leaves a piece of a secret behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorda::net {

inline constexpr const char* kRedacted = "***";
// Shorter values are left: they would take letters out of ordinary words (no credential is
// that short).
inline constexpr std::size_t kMinSecretBytes = 4;
// The fewest characters of base64 that are matched as the encoding of a secret (a secret of
// 7 bytes or more has that many in every alignment); fewer would match ordinary words.
inline constexpr std::size_t kMinBase64Chars = 8;

// `text` with every occurrence of each secret (of at least kMinSecretBytes) replaced by
// kRedacted, in every form it may take:
// - as it is, and with a space written "+" (or a "+" written as a space);
// - escaped, character by character and mixed with plain characters, by up to three of these
//   layers in any order (JSON in JSON, a percent-encoded address in JSON, an HTML page quoting
//   either, our own reader's message quoting a string of such JSON): JSON string escapes ("\/", "\"", "\n", "\u002f" and "\u002F", surrogate pairs,
//   "\u{2f}"), percent-encoding ("%2f" and "%2F", "%u002F"), HTML character references
//   ("&#47;", "&#x2F;", "&amp;", "&sol;" ...);
// - base64 and base64url, padded or not, at each of the three alignments a secret can have
//   inside a longer encoded text (the characters that hold only the secret's bits, and the
//   neighbours that hold some of them), of the secret itself and of the forms a request
//   carries it in (JSON-escaped, percent-encoded); the base64 may itself be escaped as above.
// Occurrences that overlap become one kRedacted.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

// Whether a header of this name carries a credential (Authorization, Proxy-Authorization,
// Cookie, and the API-key headers), ASCII case ignored.
bool is_secret_header(std::string_view name);

}  // namespace vorda::net
