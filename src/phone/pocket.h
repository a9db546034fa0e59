// The phone companion: a phone records for this computer through a desktop mailbox on the
// product's web service. This side registers the mailbox (a pairing code and a link for
// the phone come back), keeps the pairing state in memory for the page, and forgets the
// mailbox on request. The mailbox poll (mailbox_poll.h) files what the phone leaves there.
//
// Settings: `pocket_desktop_token` (the mailbox's bearer token, a secret: never logged;
// empty or absent means not paired), `pocket_session_id`, `pocket_session_at`,
// `pocket_seq` (the current phone session, written by the poll), `pocket_base_url` (an
// optional base address of the mailbox service, never written by the program).
//
// Mailbox requests follow the integration request rules (src/integrations/service_http.h):
// http only to loopback hosts, https with certificate checks, no redirects.
//
// The pairing state is one per process behind one small lock, held only to copy or assign
// fields, never across a request, a store call or an event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "net/http_client.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::phone {

inline constexpr const char* kTokenKey = "pocket_desktop_token";
inline constexpr const char* kSessionIdKey = "pocket_session_id";
inline constexpr const char* kSessionAtKey = "pocket_session_at";
inline constexpr const char* kSeqKey = "pocket_seq";
inline constexpr const char* kBaseUrlKey = "pocket_base_url";

// The pairing state as the page sees it (the answer of `pocket_status` and the payload of
// the event "pocket-status").
struct PocketStatus {
  std::optional<std::string> code{};
  std::optional<std::string> phone_url{};
  bool phone_connected = false;
  bool recording = false;
  std::int64_t pending = 0;
  std::optional<std::string> last_error{};
  bool paired = false;
  bool operator==(const PocketStatus&) const = default;
};
const ::vorda::json::Record<PocketStatus>& json_record(const PocketStatus*);

// The answer of `pocket_pair`.
struct PocketPairing {
  std::string code{};
  std::string phone_url{};
  std::int64_t expires_in = 0;
  bool operator==(const PocketPairing&) const = default;
};
const ::vorda::json::Record<PocketPairing>& json_record(const PocketPairing*);

// The service's answer to a registration.
struct RegisterResp {
  std::string code{};
  std::string desktop_token{};
  std::string phone_url{};
  std::int64_t expires_in = 0;
  bool phone_connected = false;
};
const ::vorda::json::Record<RegisterResp>& json_record(const RegisterResp*);

// The answer's body read as a RegisterResp; the error is the reader's text.
Result<RegisterResp> register_resp_from_response(const net::Response& response);

// The mailbox service's base address: `pocket_base_url` trimmed when it reads and is not
// blank, else the product's web service; every trailing "/" removed.
std::string mailbox_base_url(store::Db& db);

// The text of a mailbox request that gave no usable answer: "phone mailbox HTTP {status}:
// {the first 180 characters of the body}" for a status of 400 or more, else "phone mailbox
// unreachable: {the failure}", a failure of the connection or the network in plain words
// ("there is no connection to the internet. Check the internet connection and try again.").
// The body is quoted only when it holds no secret sent to the mailbox (net/secret_check.h);
// else "(the peer's text is left out: it held a secret)" stands in its place.
std::string phone_mailbox_error(const net::Response& response);
std::string phone_mailbox_error(std::string_view failure);

// "Failed to read JSON: {the reader's error}" for an answer that does not read; a body that
// holds a secret sent to the mailbox is not quoted: the reader's error is left out then.
std::string phone_reading_error(const net::Response& response, std::string_view reading_error);

// A copy of the pairing state.
PocketStatus pocket_status_snapshot();
// Puts the pairing state back to its start values.
void clear_pocket_state();
// Changes the pairing state under its lock (`change` must not block).
void update_pocket_state(const std::function<void(PocketStatus&)>& change);

// Registers this computer's mailbox (sending the stored token, if any) and stores the
// token the service answers. Blocks up to 20 s.
Result<PocketPairing> register_pocket_desktop(store::Db& db);

// The pairing state, with `paired` telling whether a token is stored. Never fails.
PocketStatus pocket_status(store::Db& db);

// Clears the token and the phone session settings (`pocket_seq` becomes "0"), stopping at
// the first failed write, then the pairing state. Sends nothing to the service.
Status pocket_forget(store::Db& db);

// The stored mailbox token; empty when none is stored.
Result<std::string> stored_pocket_token(store::Db& db);

}  // namespace vorda::phone
