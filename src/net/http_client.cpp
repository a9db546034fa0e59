/*
 * Runs HTTP exchanges over libcurl, and every sending function ends in `perform`, which leases
 * this thread's handle, sets its options and blocks until the exchange is over. The callbacks
 * share one `Transfer` on the stack of `perform`: header lines fill its head, and the first body
 * bytes hand that head on before any piece is passed. A callback ends the exchange by returning a
 * short count and leaves the cause in the `Transfer`, which `perform` reads before libcurl's own
 * result. `send` and `send_lines` only differ in the piece handler they give it. The rest builds
 * requests, reads error bodies and checks addresses.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "net/redaction.h"
#include "util/cancel.h"
#include "util/text.h"

namespace vorda::net {
namespace {

// Must run before the first easy handle is made, so `perform` calls it ahead of the lease. Threads
// that arrive together wait here until the one initialisation is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread, reused so that connections (and TLS sessions) are kept
// between requests; a nested request on the same thread gets a handle of its own.
class HandleLease {
 public:
  HandleLease() {
    Slot& s = slot();
    // The reset drops the options of the last exchange, which still point to its ended `Transfer`,
    // error buffer and header list, but keeps the open connections.
    if (s.handle && !s.in_use) {
      curl_easy_reset(s.handle);
      handle_ = s.handle;
      s.in_use = true;
      pooled_ = true;
    } else if (!s.handle) {
      s.handle = curl_easy_init();
      handle_ = s.handle;
      // When libcurl gives no handle the slot stays empty and free, so the next lease on this
      // thread tries again.
      s.in_use = handle_ != nullptr;
      pooled_ = handle_ != nullptr;
    } else {
      handle_ = curl_easy_init();
    }
  }
  // A pooled handle goes back to the slot with its connections open, while an extra one is closed.
  // The slot is looked up by thread, so a lease must end on the thread that made it.
  ~HandleLease() {
    if (pooled_)
      slot().in_use = false;
    else if (handle_)
      curl_easy_cleanup(handle_);
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  CURL* get() const { return handle_; }

 private:
  struct Slot {
    CURL* handle = nullptr;
    bool in_use = false;
    ~Slot() {
      if (handle) curl_easy_cleanup(handle);
    }
  };
  static Slot& slot() {
    thread_local Slot s;
    return s;
  }
  CURL* handle_ = nullptr;
  bool pooled_ = false;
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  // libcurl copies the line. It returns null on failure and leaves the old list as it was, so
  // `list` is replaced only on success and the destructor can still free it.
  void add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
};

std::string_view ascii_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// libcurl's texts name how long a step took ("Failed to connect to … port 9 after 0 ms: …",
// "Connection timed out after 10001 milliseconds"): the same failure then reads differently at
// each attempt, and a warning that comes back on a timer could never be folded into one line.
// The time is left out; what failed stays.
std::string without_elapsed_time(std::string_view text) {
  // For "port 9 after 0 ms: refused", the text before " after " is copied, then reading goes on
  // behind " ms", which gives "port 9: refused". Without digits and a known unit, " after " and
  // what was read are kept, as in "closed after sending".
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t after = text.find(" after ", at);
    if (after == std::string_view::npos) break;
    std::size_t i = after + 7;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::size_t unit = 0;
    if (i > digits) {
      for (std::string_view u : {" milliseconds", " ms"})
        if (text.substr(i, u.size()) == u) {
          unit = u.size();
          break;
        }
    }
    out.append(text.substr(at, unit ? after - at : i - at));
    at = i + unit;
  }
  out.append(text.substr(at));
  return out;
}

// The state of one exchange, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  const HeadHandler* on_head = nullptr;
  std::function<bool(std::string_view)> on_piece;

  ResponseHead head;
  // Set before the head handler runs, so that the handler is never called twice, even when it
  // stops the exchange.
  bool head_delivered = false;
  std::uint64_t received = 0;
  bool stopped = false;                 // a handler asked to stop
  std::optional<std::string> failure;   // our own reason to end the exchange
  // The body of an answer with a status of 400 or more, held to be redacted whole before it
  // is handed on (a secret could otherwise straddle two pieces).
  bool hold_error_body = false;
  std::string error_body;

  // Hands the head on once; false when the handler stops the exchange.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    hold_error_body = head.status >= 400;
    if (on_head && *on_head && !(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// libcurl passes one whole header line without a closing null, and any return value other than its
// length fails the exchange. Only the first colon splits, so a value may hold more of them; the
// blank line that ends the headers has none and is skipped.
std::size_t on_header_line(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (text::starts_with(line, "HTTP/")) {
    t->head.headers.clear();  // a new answer (after a redirect or "100 Continue")
    return size * n;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->head.headers.push_back(Header{std::string(ascii_trim(line.substr(0, colon))),
                                     std::string(ascii_trim(line.substr(colon + 1)))});
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (!t->deliver_head()) return 0;  // ends the exchange with a write error
  // Counted before the bytes are handed on, error bodies included. With a cap of 10 and two pieces
  // of 6, the handler gets the first piece, then 12 > 10 ends the exchange.
  t->received += len;
  if (t->received > t->request->max_body_bytes) {
    t->failure = fmt::format("response body for url ({}) exceeds {} bytes", t->request->url, t->request->max_body_bytes);
    return 0;
  }
  if (t->hold_error_body) {
    t->error_body.append(data, len);
    return len;
  }
  if (!t->on_piece(std::string_view(data, len))) {
    if (!t->failure) t->stopped = true;
    return 0;
  }
  return len;
}

bool is_https(std::string_view url) { return text::ascii_iequals(url.substr(0, 8), "https://"); }

// Runs one exchange; the body goes to `on_piece`.
Result<StreamEnd> perform(const Request& request, const HeadHandler& on_head,
                          std::function<bool(std::string_view)> on_piece) {
  global_init();
  HandleLease lease;
  CURL* curl = lease.get();
  if (!curl) return err(fmt::format("error sending request for url ({}): cannot start an HTTP request", request.url));

  // The handle keeps bare pointers to `t`, `errbuf`, the header list and the request's body, so
  // all of them must stay in place until `curl_easy_perform` returns.
  Transfer t;
  t.curl = curl;
  t.request = &request;
  t.on_head = &on_head;
  t.on_piece = std::move(on_piece);

  char errbuf[CURL_ERROR_SIZE] = {0};
  HeaderList headers;
  for (const Header& h : request.headers) headers.add(h.name + ": " + h.value);
  headers.add("Expect:");  // no "100-continue" round trip for large bodies

  // libcurl reads 0 as "no limit", so a limit of zero or less becomes 1 ms.
  const long limit_ms = static_cast<long>(std::max<std::int64_t>(1, request.time_limit.count()));
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limit_ms);
  // Set as well because libcurl's own connect limit of 300 seconds would otherwise cut short a
  // longer time limit.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes the certificate's name match the host. The check above covers only the chain
  // of trust, which a certificate issued for another host would pass too.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  // Decided once from the request's address; "*" turns the proxy off for the whole exchange,
  // redirects included.
  if (is_loopback_url(request.url)) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "vorda/" VORDA_VERSION);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  stop_when_called_off(curl);

  const std::string method = text::ascii_upper(request.method.empty() ? "GET" : request.method);
  // A POST, PUT or PATCH with an empty body still sets its fields below, with size 0. Without them
  // libcurl would take the body of a POST from its read callback, which reads standard input by
  // default.
  const bool sends_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  // HEAD needs its own option: as a custom method name alone, libcurl would wait for a body that
  // never comes.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (sends_body && method != "HEAD") {
    // The explicit size lets the body hold null bytes, since libcurl would otherwise measure it as
    // a C string. The body is not copied.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode rc = curl_easy_perform(curl);
  // The cap and a handler's stop both reach libcurl as a write error, so these two are looked at
  // before `rc`; otherwise a wanted stop would be reported as a failed request.
  if (t.failure) return err(request.redact(*t.failure));
  if (t.stopped) {
    if (!t.head_delivered) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.head.status);
    return StreamEnd{std::move(t.head), true};
  }
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] ? without_elapsed_time(ascii_trim(errbuf)) : curl_easy_strerror(rc);
    return err(request.redact(fmt::format("error sending request for url ({}): {}", request.url, reason)));
  }
  // An answer without a body never reached `on_body`, so its head is handed on here. After a body
  // this does nothing.
  if (!t.deliver_head()) return StreamEnd{std::move(t.head), true};
  // The held body goes out as one piece, and only after a complete exchange: if the connection
  // breaks midway, the handler has seen the head but gets none of the error body.
  if (t.hold_error_body && !t.error_body.empty()) {
    const std::string shown = request.redact(t.error_body);
    t.head.secret_taken_out = shown != t.error_body;
    if (!t.on_piece(shown)) return StreamEnd{std::move(t.head), true};
  }
  return StreamEnd{std::move(t.head), false};
}

}  // namespace

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::post_json(std::string url, std::string json_body) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(json_body);
  r.headers.push_back({"Content-Type", "application/json"});
  return r;
}

// Adds a header and does not replace an earlier one. `all_secrets` finds the token by the header's
// name, so it needs no call of `secret`.
Request& Request::bearer(std::string_view token) {
  headers.push_back({"Authorization", "Bearer " + std::string(token)});
  return *this;
}

Request& Request::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

Request& Request::timeout(std::chrono::milliseconds limit) {
  time_limit = limit;
  return *this;
}

Request& Request::secret(std::string_view value) {
  secrets.emplace_back(value);
  return *this;
}

std::vector<std::string> Request::all_secrets() const {
  std::vector<std::string> out = secrets;
  for (const Header& h : headers) {
    if (!is_secret_header(h.name)) continue;
    out.push_back(h.value);
    // "Bearer {token}", "Basic {credentials}": the credential alone too.
    const std::string_view value = ascii_trim(h.value);
    if (auto space = value.find(' '); space != std::string_view::npos)
      out.emplace_back(ascii_trim(value.substr(space + 1)));
  }
  return out;
}

std::string Request::redact(std::string_view text) const { return redact_secrets(text, all_secrets()); }

std::string Response::redact(std::string_view text) const { return redact_secrets(text, secrets); }

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (text::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
  auto v = header("Content-Length");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // The largest 64-bit value has 20 digits, so anything longer is refused, leading zeros included.
  // A lone "+" is empty by now and is refused too.
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `n` cannot wrap. For 18446744073709551615 the last digit 5
    // gives a bound of 1844674407370955161, which `n` just meets; with a last digit 6 the bound is
    // one lower and the value is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

Result<Response> send(const Request& request) {
  Response out;
  auto end = perform(request, {}, [&out](std::string_view piece) {
    out.body.append(piece);
    return true;
  });
  if (!end) return std::move(end).take_error();
  // Assigns only the head part of the response, so the body collected by the handler stays.
  static_cast<ResponseHead&>(out) = std::move(end->head);
  out.secrets = request.all_secrets();
  return out;
}

// `on_piece` must hold a function: unlike `on_head`, it is called without a test.
Result<StreamEnd> send_streamed(const Request& request, const HeadHandler& on_head, const PieceHandler& on_piece) {
  return perform(request, on_head, [&on_piece](std::string_view piece) { return on_piece(piece); });
}

Result<StreamEnd> send_lines(const Request& request, const HeadHandler& on_head, const LineHandler& on_line) {
  // The start of a line whose end has not arrived. The pieces "da" and "ta: 1\r\n\r\nx" give the
  // lines "data: 1" and "", and leave "x" here. Empty lines are handed on because they end an
  // event in server-sent events.
  std::string pending;
  std::optional<std::string> too_long;
  bool stopped_by_handler = false;
  auto emit = [&](std::string_view line) {
    // Dropped from the joined line, so it also works when "\r" and "\n" arrive in different
    // pieces.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!on_line(line)) {
      stopped_by_handler = true;
      return false;
    }
    return true;
  };
  auto end = perform(request, on_head, [&](std::string_view piece) {
    while (!piece.empty()) {
      std::size_t nl = piece.find('\n');
      std::string_view part = piece.substr(0, nl);
      // Checked before anything is appended, so `pending` never grows past the cap. A "\r" counts
      // towards it, the "\n" does not.
      if (pending.size() + part.size() > request.max_line_bytes) {
        too_long = fmt::format("response line for url ({}) exceeds {} bytes", request.url, request.max_line_bytes);
        return false;
      }
      if (nl == std::string_view::npos) {
        pending.append(part);
        return true;
      }
      bool go_on;
      // A line that lies whole in the piece is passed without a copy. Either way the handler's
      // view is valid only during its call, as `pending` is cleared right after.
      if (pending.empty()) {
        go_on = emit(part);
      } else {
        pending.append(part);
        go_on = emit(pending);
        pending.clear();
      }
      if (!go_on) return false;
      piece.remove_prefix(nl + 1);
    }
    return true;
  });
  // Comes first because `perform` takes the false returned for a long line as a handler's stop and
  // reports success.
  if (too_long) return err(request.redact(*too_long));
  if (!end) return end;
  // Only a body that ended by itself has a last line to hand on; after a failure or a stop the
  // unfinished line is dropped.
  if (!end->stopped && !pending.empty() && !stopped_by_handler) {
    if (!emit(pending)) end->stopped = true;
  }
  return end;
}

std::optional<std::string> status_error(const ResponseHead& head, std::string_view url) {
  if (head.status < 400) return std::nullopt;
  return fmt::format("HTTP status {} for url ({})", head.status, url);
}

std::string error_reason(std::string_view body) {
  std::string reason;
  nlohmann::json v = nlohmann::json::parse(body, nullptr, false);
  if (!v.is_discarded()) {
    // A body that parses as JSON but is no object gives no reason, so a bare "404" yields nothing
    // although it looks like plain text.
    if (!v.is_object()) return {};
    auto e = v.find("error");
    // An "error" object without a text "message" ends the search with an empty reason; the
    // top-level "message" is read only when "error" is missing or neither object nor text.
    if (e != v.end() && e->is_object()) {
      auto m = e->find("message");
      if (m != e->end() && m->is_string()) reason = m->get<std::string>();
    } else if (e != v.end() && e->is_string()) {
      reason = e->get<std::string>();
    } else if (auto m = v.find("message"); m != v.end() && m->is_string()) {
      reason = m->get<std::string>();
    }
  } else {
    const std::string_view t = text::trim_view(body);
    if (!t.empty() && t.front() == '<') return {};  // an HTML error page says nothing of its own
    reason = std::string(t);
  }
  reason = text::lossy_utf8(reason);
  // Done before trimming and cutting, so line breaks at the ends vanish and do not use up the
  // character limit.
  for (char& c : reason) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text::cut_chars(text::trim(reason), kReasonChars);
}

std::optional<std::string> status_error_with_reason(const ResponseHead& head, std::string_view body,
                                                    std::string_view url) {
  auto e = status_error(head, url);
  if (!e) return e;
  const std::string reason = error_reason(body);
  if (!reason.empty()) *e += ": " + reason;
  return e;
}

std::string percent_encode(std::string_view value, bool space_as_plus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative `char` would index outside `hex`. The byte 0xC3 gives digits 12
  // and 3, so "%C3". A real "+" becomes "%2B" and stays distinct from a space.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool is_loopback_url(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host;
  // An IPv6 host holds colons itself, so it is taken from its brackets before the port is cut at
  // ":". Only the short spelling "::1" counts.
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    return host == "::1";
  }
  host = rest.substr(0, rest.find(':'));
  if (text::ascii_iequals(host, "localhost")) return true;
  if (!text::starts_with(host, "127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

void stop_when_called_off(void* curl_handle) {
  auto* curl = static_cast<CURL*>(curl_handle);
  // A nonzero result makes libcurl fail the exchange, so `perform` returns an error and not a
  // stop. The "+" turns the lambda into a plain function pointer, which the variadic
  // `curl_easy_setopt` needs.
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                   +[](void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancel::requested() ? 1 : 0; });
  // libcurl leaves the progress callback uncalled by default; without this line the one above
  // would have no effect.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace vorda::net
