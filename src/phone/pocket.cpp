/*
 * Pairs this computer with the mailbox service, holds the pairing state in memory and forgets the
 * pairing on request. Registration reads the base address and the stored token, sends the request,
 * saves the token from the answer and only then changes the shared state. That state sits behind
 * one mutex and is reached through the snapshot, clear and update functions. The token lives in
 * the store, and pocket_status takes `paired` from there. Failed requests and unreadable answers
 * become error texts that leave out a body holding a secret.
 */
#include "phone/pocket.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>

#include "integrations/service_http.h"
#include "json/writer.h"
#include "net/download.h"
#include "net/secret_check.h"
#include "runtime/web_service.h"
#include "store/secrets.h"
#include "store/settings.h"
#include "util/text.h"

namespace vorda::phone {
namespace {

using namespace std::chrono_literals;

// Counted in characters of the UTF-8 text, not in bytes.
constexpr std::size_t kErrorBodyChars = 180;
constexpr auto kRegisterTimeLimit = 20s;

struct SharedState {
  std::mutex mu;
  PocketStatus status;
};

// Never destroyed: the poll thread may still touch it while the process ends.
SharedState& shared() {
  static SharedState* s = new SharedState();
  return *s;
}

}  // namespace

// The pointer is never read; its type alone picks the overload. The record is built on the first
// call, and later calls return the same object.
const json::Record<PocketStatus>& json_record(const PocketStatus*) {
  using S = PocketStatus;
  static const json::Record<S> r{"PocketStatus",
                                 {
                                     json::field("code", &S::code),
                                     json::field("phone_url", &S::phone_url),
                                     json::field("phone_connected", &S::phone_connected),
                                     json::field("recording", &S::recording),
                                     json::field("pending", &S::pending),
                                     json::field("last_error", &S::last_error),
                                     json::field("paired", &S::paired),
                                 }};
  return r;
}

const json::Record<PocketPairing>& json_record(const PocketPairing*) {
  using P = PocketPairing;
  static const json::Record<P> r{"PocketPairing",
                                 {
                                     json::field("code", &P::code),
                                     json::field("phone_url", &P::phone_url),
                                     json::field("expires_in", &P::expires_in),
                                 }};
  return r;
}

const json::Record<RegisterResp>& json_record(const RegisterResp*) {
  using R = RegisterResp;
  static const json::Record<R> r{"RegisterResp",
                                 {
                                     json::field("code", &R::code),
                                     json::field("desktop_token", &R::desktop_token),
                                     json::field("phone_url", &R::phone_url),
                                     json::field("expires_in", &R::expires_in),
                                     json::field("phone_connected", &R::phone_connected, json::defaulted),
                                 }};
  return r;
}

Result<RegisterResp> register_resp_from_response(const net::Response& response) {
  return json::from_text<RegisterResp>(response.body);
}

std::string mailbox_base_url(store::Db& db) {
  std::string base;
  if (auto stored = store::get_setting(db, kBaseUrlKey); stored.ok() && stored->has_value())
    base = text::trim(**stored);
  if (base.empty()) base = runtime::web_service_origin();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Judging only the cut text could miss a secret that straddles character 180 and quote its first
// part. Bytes are made valid UTF-8 before the cut, so the limit counts whole characters.
std::string phone_mailbox_error(const net::Response& response) {
  // The body is judged whole, before its cut.
  const std::string quote = net::body_holds_secret(response)
                                ? std::string(net::kPeerTextLeftOut)
                                : text::cut_chars(text::lossy_utf8(response.body), kErrorBodyChars);
  return "phone mailbox HTTP " + std::to_string(response.status) + ": " + quote;
}

std::string phone_reading_error(const net::Response& response, std::string_view reading_error) {
  if (net::body_holds_secret(response)) return std::string("Failed to read JSON: ") + net::kPeerTextLeftOut;
  return response.redact("Failed to read JSON: " + std::string(reading_error));
}

// An empty `plain` means the failure was not recognized as a transfer failure, so its own text is
// used.
std::string phone_mailbox_error(std::string_view failure) {
  // A failure of the connection or the network reads as the download errors do; any other
  // (our own refusals of an address among them) as it was said.
  std::string plain = net::plain_transfer_failure(failure, "server");
  return "phone mailbox unreachable: " + (plain.empty() ? std::string(failure) : plain);
}

PocketStatus pocket_status_snapshot() {
  auto& s = shared();
  std::lock_guard lock(s.mu);
  return s.status;
}

void clear_pocket_state() {
  auto& s = shared();
  std::lock_guard lock(s.mu);
  s.status = PocketStatus{};
}

// `change` runs with the mutex held, and std::mutex is not recursive: it must not call the
// snapshot, clear or update function itself.
void update_pocket_state(const std::function<void(PocketStatus&)>& change) {
  auto& s = shared();
  std::lock_guard lock(s.mu);
  change(s.status);
}

// An absent token becomes an empty string, while a failed read stays an error, so callers can tell
// "not paired" from "unknown".
Result<std::string> stored_pocket_token(store::Db& db) {
  auto token = store::get_secret(db, kTokenKey);
  if (!token) return std::move(token).take_error();
  return token->value_or("");
}

Result<PocketPairing> register_pocket_desktop(store::Db& db) {
  const std::string base = mailbox_base_url(db);
  auto token = stored_pocket_token(db);
  if (!token) return std::move(token).take_error();

  // The key is sent even without a stored token, with null as its value.
  nlohmann::json body = {{"desktop_token", nullptr}};
  if (!token->empty()) body["desktop_token"] = *token;
  auto request = net::Request::post_json(integrations::join_base(base, "/api/desktop/register"), json::dump(body));
  request.timeout(kRegisterTimeLimit).secret(*token);
  // A status of 400 or more arrives here as a response, not as an error, so its body can still be
  // quoted below.
  auto response = integrations::send_service_request_any_status(std::move(request));
  if (!response) return err(phone_mailbox_error(response.error()));
  if (response->status >= 400) return err(phone_mailbox_error(*response));

  auto answer = register_resp_from_response(*response);
  if (!answer) return err(phone_reading_error(*response, answer.error()));

  // Saved before the state changes: if this write fails, the state does not claim a pairing whose
  // token was not kept.
  if (auto s = store::set_secret(db, kTokenKey, answer->desktop_token); !s) return std::move(s).take_error();

  // `recording` and `pending` keep their values, since the answer says nothing about them.
  update_pocket_state([&](PocketStatus& st) {
    st.code = answer->code;
    st.phone_url = answer->phone_url;
    st.phone_connected = answer->phone_connected;
    st.paired = true;
    st.last_error.reset();
  });
  return PocketPairing{answer->code, answer->phone_url, answer->expires_in};
}

PocketStatus pocket_status(store::Db& db) {
  PocketStatus status = pocket_status_snapshot();
  auto token = stored_pocket_token(db);
  // Only the copy is changed. After a restart the memory starts unpaired though a token may be
  // stored, so the store decides; a failed read counts as unpaired.
  status.paired = token.ok() && !token->empty();
  return status;
}

Status pocket_forget(store::Db& db) {
  // The token goes first: if a later write fails, pocket_status already reports unpaired, and
  // calling again repeats all the writes.
  if (auto s = store::set_secret(db, kTokenKey, ""); !s) return s;
  if (auto s = store::set_setting(db, kSessionIdKey, ""); !s) return s;
  if (auto s = store::set_setting(db, kSessionAtKey, ""); !s) return s;
  if (auto s = store::set_setting(db, kSeqKey, "0"); !s) return s;
  clear_pocket_state();
  return {};
}

}  // namespace vorda::phone
