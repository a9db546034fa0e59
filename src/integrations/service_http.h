// How the integrations reach outside services: the scheduling service's base address,
// the certificates they trust, and one request helper with the rules every integration
// request follows.
//
// - Only http and https; plain http only to loopback hosts (a remote http base would send
//   the token in the clear; any other scheme, file: among them, is refused).
// - Redirects are never followed; certificates are checked.
// - Bodies are capped (8 MiB unless the caller asks for another cap).
// - A status of 400 or more fails with the client's text naming the URL and the status.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "util/result.h"

namespace vorda::integrations {

inline constexpr std::size_t kServiceMaxBodyBytes = 8u << 20;  // 8 MiB

// The scheduling service's origin ("https://kelpwise.com" unless overridden), shared by
// the calendar feed, its MCP endpoint, the booking links and the notes door.
std::string scheduling_base();
// Certificates the integration requests trust instead of the system's store (empty: the
// system's store).
std::filesystem::path service_ca_file();
// The developer harness's overrides (`vorda-dev --service scheduling=URL --cacert FILE`);
// the product never calls this. An empty base keeps the built-in one.
void set_service_overrides(std::string scheduling_base, std::filesystem::path ca_file);

// Whether a request may go to `url` under the rules above; the error names the URL.
Status check_service_url(std::string_view url);

// The request under the rules above (no redirects, the trusted certificates, the cap).
// Fails with the URL check's text, the client's failure text, or, for a status of 400 or
// more, "HTTP status {status} for url ({url})".
Result<net::Response> send_service_request(net::Request request);

// As `send_service_request`, but a status of 400 or more is answered, not failed.
Result<net::Response> send_service_request_any_status(net::Request request);

// `base` with every trailing "/" removed, followed by `path`.
std::string join_base(std::string_view base, std::string_view path);

// Form encoding of a query value: unreserved bytes kept, space as "+", others "%XX".
std::string form_encode(std::string_view value);

}  // namespace vorda::integrations
