/*
 * Answers each GET, POST, PUT, PATCH or DELETE with the request's own text, encoded in the current
 * form and wrapped in the current shape. The test sets form, shape and status while server threads
 * read them, so one mutex guards them and the request count. The handlers are registered before
 * the peer starts, and it is already serving when the constructor returns.
 */
#include "support/echo_peer.h"

#include <gtest/gtest.h>

namespace vorda::testing {

EchoPeer::EchoPeer() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::string echo = req.method + " " + req.target + "\n";
    for (const auto& [name, value] : req.headers) echo += name + ": " + value + "\n";
    echo += "\n" + req.body;
    // Held until the handler returns, so form, shape and status cannot change while one answer is
    // built.
    std::lock_guard lock(mu_);
    ++requests_;
    echo = form_.encode(echo);
    switch (shape_) {
      case Shape::ErrorPage:
        res.status = status_;
        res.set_content("<html><body><h1>Refused</h1><pre>" + echo + "</pre></body></html>", "text/html");
        break;
      case Shape::Json: {
        // The quotes are already part of this value, so it goes after the colon as it is.
        const std::string member = as_json_string(echo);
        std::string body;
        for (const char* key : {"error", "message", "detail", "code", "token", "desktop_token", "phone_url", "chunks",
                                "events", "choices", "text", "content", "result", "id", "team_id", "join_code"})
          body += std::string(body.empty() ? "{" : ",") + "\"" + key + "\":" + member;
        res.set_content(body + "}", "application/json");
        break;
      }
      case Shape::NotJson:
        res.set_content(echo, "text/plain");
        break;
    }
  };
  auto& s = peer_.server();
  const char* any = R"(/.*)";
  s.Get(any, handler);
  s.Post(any, handler);
  s.Put(any, handler);
  s.Patch(any, handler);
  s.Delete(any, handler);
  peer_.start();
}

void EchoPeer::answer_with(Shape shape, int error_status) {
  std::lock_guard lock(mu_);
  shape_ = shape;
  status_ = error_status;
}

void EchoPeer::echo_in(const EchoForm& form) {
  std::lock_guard lock(mu_);
  form_ = form;
}

void EchoPeer::for_every_echo(const std::function<void()>& step) {
  for (const EchoForm& form : echo_forms()) {
    echo_in(form);
    for (const Answer& answer : kEveryAnswer) {
      // The number is shape times 1000 plus status: the error pages show as 401 and 500, JSON as
      // 1000, plain text as 2000.
      SCOPED_TRACE(std::string(form.name) + " / " +
                   std::to_string(static_cast<int>(answer.shape) * 1000 + answer.error_status));
      answer_with(answer);
      step();
    }
  }
}

int EchoPeer::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace vorda::testing
