/*
 * Runs the local end of a browser sign-in: a listener on a free loopback port takes the redirect
 * and hands its code or error to the caller. start opens the port and a detached thread, which
 * serves connections until one carries a redirect, the cancel flag is set, time runs out or
 * accepting fails. It then sends one message into a Channel, on which wait blocks. One slot under
 * slot_mu_ holds the current sign-in, and a new start stops the earlier one. The thread owns the
 * listening socket and shares the flag and the channel, so it may outlive the slot.
 */
#include "integrations/google_signin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "util/text.h"

namespace vorda::integrations {

const json::Record<OAuthRedirect>& json_record(const OAuthRedirect*) {
  using V = OAuthRedirect;
  static const json::Record<V> r{"OAuthRedirect",
                                 {
                                     json::field("code", &V::code),
                                     json::field("state", &V::state),
                                     json::field("error", &V::error),
                                 }};
  return r;
}

namespace {

// This pause also bounds how late an idle listener notices a cancel or its deadline.
constexpr auto kPollPause = std::chrono::milliseconds(50);
constexpr std::size_t kRequestCap = 8192;

std::string errno_text(int e) { return std::strerror(e); }

void set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  (void)::fcntl(fd, F_SETFL, flags);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space, "%" with two hexadecimal digits that byte; any other "%" stays.
std::string decode_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Repaired only once the whole value is decoded, because one character can span several escapes,
  // as in "%C3%A9".
  return text::lossy_utf8(out);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string oauth_reply_page(std::string_view message) {
  std::string body =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>vorda</title><style>body{font-family:system-ui,"
      "sans-serif;background:#031C1E;color:#EAF1F1;display:grid;place-items:center;min-height:100vh;margin:0}p{"
      "color:#b7c9c8}</style></head><body><p>";
  body += message;
  body += "</p></body></html>";
  // The length is in bytes, as Content-Length requires, also when the message holds characters of
  // several bytes.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
}

std::optional<OAuthRedirect> parse_oauth_request(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The second word of the first line is the request target; the method is not looked at.
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < line.size() && is_space(line[i])) ++i;
  };
  auto word = [&] {
    std::size_t b = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    return line.substr(b, i - b);
  };
  skip_space();
  (void)word();
  skip_space();
  std::string_view target = word();
  // Browsers ask for the icon on their own; such a request must not end the sign-in.
  if (target.empty() || target.starts_with("/favicon")) return std::nullopt;
  std::size_t q = target.find('?');
  if (q == std::string_view::npos || q + 1 == target.size()) return std::nullopt;

  OAuthRedirect r;
  // The query is split before its values are decoded, so a "%26" inside a code does not cut it in
  // two. When a key is repeated, the last one counts.
  std::string_view query = target.substr(q + 1);
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    // Without "=", `eq` is npos and the whole piece is the key, with an empty value.
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    if (key == "code") r.code = decode_value(value);
    else if (key == "state") r.state = decode_value(value);
    else if (key == "error") r.error = decode_value(value);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // A state alone is no answer: the listener goes on waiting until a code or an error arrives.
  if (r.code.empty() && r.error.empty()) return std::nullopt;
  return r;
}

// Takes over `fd` and closes it on each way out.
std::optional<OAuthRedirect> serve_oauth_redirect(int fd) {
  timeval tv{};
  // Connections are served one after another on the listening thread, so one that sends nothing
  // would otherwise hold up the redirect, the cancel flag and the deadline.
  tv.tv_sec = 2;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string buf(kRequestCap, '\0');
  ssize_t n;
  do {
    n = ::recv(fd, buf.data(), buf.size(), 0);
  } while (n < 0 && errno == EINTR);
  // Zero means that the other side closed without sending, as the connection made by drop does; a
  // negative result includes the time-out.
  if (n <= 0) {
    ::close(fd);
    return std::nullopt;
  }
  buf.resize(static_cast<std::size_t>(n));
  std::optional<OAuthRedirect> r = parse_oauth_request(text::lossy_utf8(buf));
  // Only an error without a code gets the refusal page. Requests that carry no redirect get the
  // ordinary one.
  const bool refused = r && r->code.empty() && !r->error.empty();
  std::string reply = oauth_reply_page(refused ? kReplyRefused : kReplyClose);
  std::size_t sent = 0;
  while (sent < reply.size()) {
    // send may take only part of the page, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error result instead of a SIGPIPE, which by default ends the process.
    ssize_t w = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    // A reply that cannot be delivered does not lose the sign-in: the parsed redirect is still
    // returned.
    if (w <= 0) break;
    sent += static_cast<std::size_t>(w);
  }
  ::close(fd);
  return r;
}

// ---- the sign-in slot ----

// The one-message channel from the listening thread to the waiter.
struct GoogleSignin::Channel {
  std::mutex mu;
  std::condition_variable cv;
  // The redirect, or the text of why there is none; unset until the listener ends.
  std::optional<std::variant<OAuthRedirect, std::string>> message;

  void send(std::variant<OAuthRedirect, std::string> m) {
    {
      std::lock_guard lock(mu);
      // The first message stays; a later one would be dropped.
      if (!message) message = std::move(m);
    }
    cv.notify_all();
  }
};

struct GoogleSignin::Pending {
  std::string address;  // "127.0.0.1:{port}"
  // Shared with the listening thread, which reads it on each round.
  std::shared_ptr<std::atomic<bool>> cancel;
  PoisonMutex receiver_mu;
  // Taken out by the first wait and null from then on, so a second wait on the same sign-in is
  // turned away.
  std::shared_ptr<Channel> receiver;
};

namespace {

void oauth_listen_loop(int listener, std::shared_ptr<std::atomic<bool>> cancel,
                       std::shared_ptr<GoogleSignin::Channel> channel, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::variant<OAuthRedirect, std::string> result;
  while (true) {
    if (cancel->load()) {
      result = std::string(kSigninCancelled);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      result = std::string(kSigninTimedOut);
      break;
    }
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) {
      // Reads on the connection have to block for the receive time-out in serve_oauth_redirect to
      // have its effect.
      set_blocking(conn, true);
      if (auto r = serve_oauth_redirect(conn)) {
        result = std::move(*r);
        break;
      }
      continue;
    }
    int e = errno;
    // These mean that no connection is there yet, or that one broke off before it was accepted.
    // Any other error ends the sign-in with its text.
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ETIMEDOUT || e == ECONNABORTED) {
      std::this_thread::sleep_for(kPollPause);
      continue;
    }
    result = errno_text(e);
    break;
  }
  ::close(listener);
  // Each way out of the loop leads here, so the waiter gets a message after a cancel or a time-out
  // too. The port is closed by then.
  channel->send(std::move(result));
}

}  // namespace

GoogleSignin::GoogleSignin(OAuthTimes times) : times_(times) {}

GoogleSignin::~GoogleSignin() { cancel(); }

Result<std::string> GoogleSignin::start() {
  cancel();

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname below tells which.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    // Saved first, because close may change errno.
    int e = errno;
    ::close(fd);
    return err(errno_text(e));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    ::close(fd);
    return err(errno_text(e));
  }
  const int port = ntohs(addr.sin_port);
  // With a blocking accept the loop could not look at the cancel flag and the deadline between
  // connections.
  set_blocking(fd, false);

  auto pending = std::make_shared<Pending>();
  pending->address = fmt::format("127.0.0.1:{}", port);
  pending->cancel = std::make_shared<std::atomic<bool>>(false);
  pending->receiver = std::make_shared<Channel>();

  // Held until the slot is filled, so the slot never names a sign-in whose thread failed to start.
  // Until the thread runs, the socket is closed here on failure; afterwards the thread closes it.
  auto guard = slot_mu_.lock();
  if (!guard) {
    ::close(fd);
    return std::move(guard).take_error();
  }
  try {
    std::thread(oauth_listen_loop, fd, pending->cancel, pending->receiver, times_.listen).detach();
  } catch (const std::exception& e) {
    ::close(fd);
    return err(e.what());
  }
  // A sign-in started meanwhile by another caller is stopped like any earlier one.
  if (slot_) {
    slot_->cancel->store(true);
  }
  slot_ = std::move(pending);
  return fmt::format("http://127.0.0.1:{}", port);
}

Result<OAuthRedirect> GoogleSignin::wait() {
  std::shared_ptr<Pending> pending;
  std::shared_ptr<Channel> channel;
  {
    auto guard = slot_mu_.lock();
    if (!guard) return std::move(guard).take_error();
    if (!slot_) return err(kSigninNotWaiting);
    pending = slot_;
    auto rguard = pending->receiver_mu.lock();
    if (!rguard) return std::move(rguard).take_error();
    if (!pending->receiver) return err(kSigninNotWaiting);
    // Taking the channel out makes this caller the only waiter. Both locks are released before the
    // wait below, so a cancel can get in and end it.
    channel = std::exchange(pending->receiver, nullptr);
  }

  std::optional<std::variant<OAuthRedirect, std::string>> message;
  {
    std::unique_lock lock(channel->mu);
    // The condition is tested before sleeping, so a message sent before this call is not missed,
    // and a wake-up without a message goes back to waiting.
    channel->cv.wait_for(lock, times_.wait, [&] { return channel->message.has_value(); });
    message = std::move(channel->message);
  }
  // No message in time: the sign-in stays in its slot without a receiver until the next
  // start or cancel.
  if (!message) return err(kSigninTimedOut);

  // The listener has ended; close this sign-in (and only this one: a start that came in
  // meanwhile keeps its own).
  drop(pending.get());
  if (auto* r = std::get_if<OAuthRedirect>(&*message)) return std::move(*r);
  return err(std::get<std::string>(std::move(*message)));
}

void GoogleSignin::cancel() { drop(nullptr); }

// With null, drops whatever sign-in is in the slot; with a pointer, only that one, and a newer
// sign-in is left running.
void GoogleSignin::drop(const Pending* only) {
  std::shared_ptr<Pending> gone;
  {
    auto guard = slot_mu_.lock();
    if (!guard) return;
    if (!slot_ || (only && slot_.get() != only)) return;
    gone = std::move(slot_);
    slot_.reset();
  }
  // Set before the connection below, so the loop finds the flag once it has dealt with that
  // connection. slot_mu_ is free again by now, and connecting holds up no other caller.
  gone->cancel->store(true);
  // Wake a listener that is waiting to accept: one connection, closed at once.
  std::size_t colon = gone->address.rfind(':');
  int port = std::atoi(gone->address.c_str() + colon + 1);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
  }
}

GoogleSignin& google_signin() {
  static GoogleSignin* signin = new GoogleSignin();  // lives for the whole process
  return *signin;
}

}  // namespace vorda::integrations
