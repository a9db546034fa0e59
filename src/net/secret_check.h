// Whether a peer's text may be quoted at all. A text a peer sent (an error page, a reason, a
// clip's id) is quoted in an answer, a status, an event or a log line only when it holds no
// piece of a secret: no run of kSecretRunChars bytes of any secret (a shorter secret whole) in
// any reading of the whole text. Otherwise the quote is left out and kPeerTextLeftOut stands
// in its place. One rule instead of a list of forms: the readings undo what a peer may have
// done to a text, in any combination of these steps:
// - white space and line breaks removed (a secret split by CR LF, or wrapped);
// - JSON string escapes undone ("\n", "\r", "\/", "\uXXXX" with surrogate pairs), up to three
//   layers of them;
// - quoted-printable ("=2F", soft line breaks "=" CR LF) and percent-encoding ("%2f") decoded;
// - every run of hex digits (either case) decoded at both alignments, and every run of base64
//   or base64url characters (padded or not, wrapped or not) at each of the four.
// The text is judged whole, before any cut: a cut could otherwise leave a piece of a secret in
// a form only the whole shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace vorda::net {

// The length of the runs of a secret looked for; a shorter secret is looked for whole.
inline constexpr std::size_t kSecretRunChars = 8;

// What stands where a peer's text held a secret and is left out.
inline constexpr const char* kPeerTextLeftOut = "(the peer's text is left out: it held a secret)";

// Whether `text` holds a run of kSecretRunChars bytes of any of `secrets` (a shorter one
// whole) in any of its readings. Empty secrets are skipped; a value "Bearer {token}" whose
// token is among the secrets is looked for as the token alone (the scheme is no secret).
// Linear in the text's size: every reading is made once and searched once.
bool holds_secret(std::string_view text, const std::vector<std::string>& secrets);

// `text` when it holds no secret, else kPeerTextLeftOut.
std::string quotable(std::string_view text, const std::vector<std::string>& secrets);

// Whether the answer's body, as the client handed it on, holds a secret: one of the request's
// that the client took out of an error body, or one of the request's or of `more` in any
// reading of what is left.
bool body_holds_secret(const Response& response, const std::vector<std::string>& more = {});

}  // namespace vorda::net
