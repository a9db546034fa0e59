// Google sign-in: the loopback listener that catches the browser's redirect.
//
// The page runs the whole authorization-code sign-in with PKCE itself; the core only
// offers a redirect address on this computer ("http://127.0.0.1:{port}"), takes the
// browser's one redirect request there, answers it with a small "You can close this
// tab." page and hands the query's `code`, `state` and `error` to the page. One sign-in
// is open at a time; starting another stops the earlier listener first.
//
// Nothing here logs the request line, the code or any other value of the redirect.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "util/poison_mutex.h"
#include "util/result.h"

namespace vorda::integrations {

// What the redirect carried; a value it did not carry is the empty text.
struct OAuthRedirect {
  std::string code{};
  std::string state{};
  std::string error{};
  bool operator==(const OAuthRedirect&) const = default;
};
const ::vorda::json::Record<OAuthRedirect>& json_record(const OAuthRedirect*);

inline constexpr const char* kSigninCancelled = "Google sign-in was cancelled.";
inline constexpr const char* kSigninTimedOut = "Google sign-in timed out. Try again.";
inline constexpr const char* kSigninNotWaiting = "Google sign-in is not waiting.";
inline constexpr const char* kReplyClose = "You can close this tab.";
inline constexpr const char* kReplyRefused = "Google said no. You can close this tab.";

// The whole HTTP answer (status line, headers, body) of the reply page for `message`.
std::string oauth_reply_page(std::string_view message);

// The redirect of one request's first line as the listener reads it, or nothing when the
// request carries neither a code nor an error (a favicon fetch, a bare "/", only a state).
std::optional<OAuthRedirect> parse_oauth_request(std::string_view request);

// Reads one request from the connected socket `fd` (one read of at most 8,192 bytes, 2 s
// time limit), answers it with the reply page and closes it.
std::optional<OAuthRedirect> serve_oauth_redirect(int fd);

// The time limits of a sign-in: how long the listener waits for the browser, and how long
// `wait` waits for the listener's message.
struct OAuthTimes {
  std::chrono::milliseconds listen{120'000};
  std::chrono::milliseconds wait{125'000};
};

// One process's sign-in slot. The program uses `google_signin()`; tests make their own
// with short time limits.
class GoogleSignin {
 public:
  explicit GoogleSignin(OAuthTimes times = {});
  ~GoogleSignin();
  GoogleSignin(const GoogleSignin&) = delete;
  GoogleSignin& operator=(const GoogleSignin&) = delete;

  // Cancels any earlier sign-in, listens on a free loopback port and answers the redirect
  // address "http://127.0.0.1:{port}", or the socket's error text.
  Result<std::string> start();
  // Waits for the listener's one message: the redirect, or "Google sign-in was
  // cancelled.", "Google sign-in timed out. Try again.", the listener's accept error;
  // "Google sign-in is not waiting." without an open sign-in or beside another wait.
  // Holds no lock while it waits.
  Result<OAuthRedirect> wait();
  // Stops and forgets the open sign-in, if any. Never fails.
  void cancel();

  struct Pending;
  struct Channel;

 private:
  // Drops the slot's sign-in (waking its listener) when it is `only` or, with null, any.
  void drop(const Pending* only);

  OAuthTimes times_;
  PoisonMutex slot_mu_;
  std::shared_ptr<Pending> slot_;
};

// The process-wide sign-in slot of the commands.
GoogleSignin& google_signin();

}  // namespace vorda::integrations
