// The one HTTP client of the program (libcurl): every engine call, download and web
// service request goes through it.
//
// - The time limit bounds the whole exchange: connecting, sending, and reading the body.
// - https checks certificates against the system's store (or the `ca_file` a test names);
//   plain http is spoken as well (the local model servers on loopback).
// - A body is read whole (`send`), in pieces as it arrives (`send_streamed`), or line by
//   line for server-sent events (`send_lines`). Every mode has a size cap: a body (or a
//   line) larger than the request's cap ends the exchange with an error.
// - Redirects are followed only when the request asks for it, and an https request is
//   never redirected to plain http.
// - A status of 400 or more is not an error of the exchange: the answer carries it and
//   the caller decides (`status_error` gives the usual text).
// - Requests to loopback names never go through a proxy; others follow the usual proxy
//   variables of the environment.
// - The secrets a request carries (its credential headers, and values the caller names with
//   `secret`, such as a join code in the body) never leave in a text made of the exchange:
//   failure texts and the body of an answer with a status of 400 or more come out redacted
//   (net/redaction.h); a caller that makes a text of a successful answer's body (a reading
//   error that quotes it) passes it through `Response::redact`.
//
// Every function blocks its caller and may run on any thread; no exception leaves them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vorda::net {

inline constexpr std::size_t kDefaultMaxBodyBytes = 32u << 20;  // 32 MiB
inline constexpr std::size_t kDefaultMaxLineBytes = 1u << 20;   // 1 MiB
inline constexpr std::chrono::milliseconds kDefaultTimeLimit{30'000};

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct Request {
  std::string method = "GET";  // "GET", "POST", "PUT", "PATCH", "DELETE", "HEAD" ...
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent when not empty (or when the method is POST/PUT/PATCH)
  // Bounds the whole exchange, reading the body included.
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;
  // The body may hold at most this many bytes (whole, in pieces or in lines alike).
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // One line of `send_lines` may hold at most this many bytes.
  std::size_t max_line_bytes = kDefaultMaxLineBytes;
  bool follow_redirects = false;  // at most 10; an https request only to https
  // Certificates to trust instead of the system's store (tests with their own CA).
  std::filesystem::path ca_file;

  // The common shapes.
  static Request get(std::string url);
  // POST with the given JSON text and "Content-Type: application/json".
  static Request post_json(std::string url, std::string json_body);
  // Values the caller names as secret (a key or code in the body or the address); the
  // credential headers count without being named.
  std::vector<std::string> secrets;

  // Adds "Authorization: Bearer {token}" (never logged).
  Request& bearer(std::string_view token);
  Request& header(std::string name, std::string value);
  Request& timeout(std::chrono::milliseconds limit);
  Request& secret(std::string_view value);

  // Every secret the request carries: the named ones, the values of its credential headers
  // and the credentials inside them (the token after "Bearer ").
  std::vector<std::string> all_secrets() const;
  // `text` without any of them.
  std::string redact(std::string_view text) const;
};

// The status line and headers of an answer (of the last one when redirects were followed).
struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;  // in the order received; names as sent by the peer
  // The body of an answer with a status of 400 or more held a secret of the request, which the
  // client took out (set once the body is whole: in the result, not in the head handler's
  // copy). A caller that quotes the body leaves the quote out then (net/secret_check.h).
  bool secret_taken_out = false;

  bool success() const { return status >= 200 && status < 300; }
  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // "Content-Length" as an unsigned decimal (an optional leading '+'); absent when
  // missing or malformed.
  std::optional<std::uint64_t> content_length() const;
};

struct Response : ResponseHead {
  std::string body;  // redacted when the status is 400 or more
  std::vector<std::string> secrets;  // the request's, for `redact`

  // `text` (made of this answer) without any secret of the request.
  std::string redact(std::string_view text) const;
};

// The end of a streamed exchange: its head, and whether a handler stopped it early.
struct StreamEnd {
  ResponseHead head;
  bool stopped = false;
};

// Handlers of the streamed modes. Returning false stops the exchange at once; the call
// then ends successfully with `stopped` set (a handler that stops because of its own
// failure keeps that failure itself).
using HeadHandler = std::function<bool(const ResponseHead& head)>;   // once, before any body
using PieceHandler = std::function<bool(std::string_view piece)>;    // pieces of the body
using LineHandler = std::function<bool(std::string_view line)>;      // lines without "\n" / "\r\n"

// The whole exchange; the body is collected. The error is a failure of the exchange
// ("error sending request for url ({url}): {reason}"), the time limit included, or a body
// over the cap ("response body for url ({url}) exceeds {n} bytes").
Result<Response> send(const Request& request);

// As `send`, handing the body on in pieces as they arrive instead of collecting it.
// `on_head` may be empty. The head handler also runs for an answer without a body.
Result<StreamEnd> send_streamed(const Request& request, const HeadHandler& on_head, const PieceHandler& on_piece);

// As `send_streamed`, handing the body on line by line: lines end at "\n" (a "\r" before
// it is dropped); a last line without an end is handed on when the body ends. A line over
// the request's line cap fails the exchange ("response line for url ({url}) exceeds {n}
// bytes").
Result<StreamEnd> send_lines(const Request& request, const HeadHandler& on_head, const LineHandler& on_line);

// "HTTP status {status} for url ({url})" when the status is 400 or more; nothing else.
std::optional<std::string> status_error(const ResponseHead& head, std::string_view url);

// The same followed by the peer's own reason, when its body gives one:
// "HTTP status 400 for url (…): request (2104 tokens) exceeds the available context size …".
std::optional<std::string> status_error_with_reason(const ResponseHead& head, std::string_view body,
                                                    std::string_view url);

// Most characters of a peer's reason that an error text carries.
inline constexpr std::size_t kReasonChars = 300;
// The reason an error body gives: the "message" of an "error" object, a text "error", a
// top-level "message", else the body itself when it is plain text (not JSON, not HTML);
// trimmed, line breaks turned into blanks, cut to kReasonChars characters. Empty when
// there is none.
std::string error_reason(std::string_view body);

// Percent-encoding of a query value or form field: unreserved bytes kept, space as "+" (or as
// "%20" when `space_as_plus` is false), every other byte "%XX".
std::string percent_encode(std::string_view value, bool space_as_plus = true);

// Whether the URL's host is a loopback name or address ("localhost", 127.x.x.x, [::1]).
bool is_loopback_url(std::string_view url);

// Makes a libcurl easy handle (CURL*) end its exchange, failing it, soon after the work running
// on this thread is called off (util/cancel.h): within about a second while the peer is silent.
// Every exchange of `send` and its kin already does.
void stop_when_called_off(void* curl_handle);

}  // namespace vorda::net
