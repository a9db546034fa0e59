// A web service at its least careful: every request, whatever its method and path, is
// answered with the request itself (its request line, every header and its body) echoed
// back, the way some error pages show what they refused, in one of the forms of
// support/secret_forms.h (as it is unless a test chooses another). Tests use it to check that
// no secret a request carried comes back out in a log line, a stored value, an event or an
// answer.
#pragma once

#include <httplib.h>

#include <array>
#include <functional>
#include <mutex>
#include <string>

#include "support/http_peer.h"
#include "support/secret_forms.h"

namespace vorda::testing {

class EchoPeer {
 public:
  // How the echo comes back.
  enum class Shape {
    ErrorPage,  // the given error status, the echo as plain text
    Json,       // status 200, a JSON object whose every usual member holds the echo as text (the
                // form written into the JSON string as it is when it may stand there, else
                // escaped as a JSON writer escapes any text)
    NotJson,    // status 200, the echo as plain text
  };

  struct Answer {
    Shape shape;
    int error_status;  // of an error page
  };
  // Every way it echoes, for tests to go through: error pages of 401 and 500, JSON, text.
  static constexpr std::array<Answer, 4> kEveryAnswer{
      {{Shape::ErrorPage, 401}, {Shape::ErrorPage, 500}, {Shape::Json, 0}, {Shape::NotJson, 0}}};

  EchoPeer();
  void answer_with(Shape shape, int error_status = 500);
  void answer_with(Answer a) { answer_with(a.shape, a.error_status); }
  // The form the echo is written in from now on.
  void echo_in(const EchoForm& form);
  // Runs `step` once for every form of the echo and every answer it comes in, the peer echoing
  // so meanwhile (a failure's trace names both).
  void for_every_echo(const std::function<void()>& step);
  // "http://127.0.0.1:{port}{path}".
  std::string url(const std::string& path = "") const { return peer_.url(path); }
  // How many requests it answered.
  int requests();

 private:
  HttpPeer peer_;
  std::mutex mu_;
  Shape shape_ = Shape::ErrorPage;
  int status_ = 500;
  EchoForm form_ = echo_forms().front();
  int requests_ = 0;
};

}  // namespace vorda::testing
