/*
 * Sends the integrations' HTTP requests under one policy and joins or encodes the pieces of their
 * addresses. A request passes the URL check, gets its redirect, size and certificate settings, and
 * only then goes to the client; the stricter sender adds a status check to the lenient one. The
 * overrides are one process-wide record behind a mutex.
 */
#include "integrations/service_http.h"

#include <mutex>

#include "util/text.h"

namespace vorda::integrations {
namespace {

struct Overrides {
  std::mutex mutex;
  std::string scheduling_base;
  std::filesystem::path ca_file;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

constexpr const char* kSchedulingBase = "https://kelpwise.com";

}  // namespace

std::string scheduling_base() {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  return o.scheduling_base.empty() ? std::string(kSchedulingBase) : o.scheduling_base;
}

std::filesystem::path service_ca_file() {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  return o.ca_file;
}

void set_service_overrides(std::string base, std::filesystem::path ca_file) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.scheduling_base = std::move(base);
  o.ca_file = std::move(ca_file);
}

Status check_service_url(std::string_view url) {
  const std::string lower = text::ascii_lower(url.substr(0, 8));
  if (lower.rfind("https://", 0) == 0) return {};
  if (lower.rfind("http://", 0) == 0) {
    if (net::is_loopback_url(url)) return {};
    return err("plain http is only used for this computer's own addresses, not for url (" + std::string(url) + ")");
  }
  return err("only http and https addresses are used, not url (" + std::string(url) + ")");
}

Result<net::Response> send_service_request_any_status(net::Request request) {
  if (auto ok = check_service_url(request.url); !ok.ok()) return std::move(ok).take_error();
  request.follow_redirects = false;
  // The client's default counts as "no cap chosen", so a caller who sets exactly that value gets 8
  // MiB too.
  if (request.max_body_bytes == net::kDefaultMaxBodyBytes) request.max_body_bytes = kServiceMaxBodyBytes;
  if (request.ca_file.empty()) request.ca_file = service_ca_file();
  return net::send(request);
}

Result<net::Response> send_service_request(net::Request request) {
  // Copied because the request is moved away before the status error needs its address.
  const std::string url = request.url;
  auto r = send_service_request_any_status(std::move(request));
  if (!r.ok()) return r;
  if (auto e = net::status_error(*r, url)) return err(r->redact(*e));  // the address may hold a secret
  return r;
}

// The path brings its own slash: "host//" with "/api" gives "host/api", but with "api" it gives
// "hostapi".
std::string join_base(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += path;
  return out;
}

std::string form_encode(std::string_view value) { return net::percent_encode(value, true); }

}  // namespace vorda::integrations
