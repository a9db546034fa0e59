// The HTTP client against loopback peers (plain and TLS) that answer as real servers do.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/http_peer.h"

namespace vorda::net {
namespace {

using testing::HttpPeer;

// Sends requests to small local servers and checks what comes back through the three ways of
// reading an answer: send for the whole body, send_streamed for pieces as they arrive, and
// send_lines for text lines. An HTTP error status counts as an answer, while transport failures
// and exceeded limits come back as error text. Routes are registered before the peer starts, and
// handlers copy what they saw into variables or headers that the test then compares. The last
// tests cover the helpers that classify addresses and word peers' errors.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(HttpClient, GetsStatusHeadersAndBody) {
  HttpPeer peer;
  peer.server().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    // The server sends the received User-Agent back as a header, which lets the test see what the
    // client put on the wire.
    res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
    res.set_content("hi there", "text/plain");
  });
  peer.start();
  auto r = send(Request::get(peer.url("/hello")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->body, "hi there");
  // Asked for in lower case on purpose: header names are matched without regard to case.
  EXPECT_EQ(r->header("content-type"), "text/plain");
  EXPECT_EQ(r->content_length(), 8u);
  EXPECT_TRUE(starts_with(r->header("x-seen-agent").value_or(""), "vorda/"));
  // A missing header is nullopt, which keeps it apart from one that is present but empty.
  EXPECT_EQ(r->header("X-Missing"), std::nullopt);
}

TEST(HttpClient, PostsJsonWithBearerAndMethods) {
  HttpPeer peer;
  std::string seen;
  auto echo = [&seen](const httplib::Request& req, httplib::Response& res) {
    // Four fields joined by single blanks. A missing header adds nothing between its blanks, so
    // the number of blanks in the expected texts matters.
    seen = req.method + " " + req.get_header_value("Content-Type") + " " + req.get_header_value("Authorization") +
           " " + req.body;
    res.set_content("{}", "application/json");
  };
  peer.server().Post("/x", echo);
  peer.server().Put("/x", echo);
  peer.server().Delete("/x", echo);
  peer.start();

  auto r = send(Request::post_json(peer.url("/x"), R"({"a":1})").bearer("k3y"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(seen, R"(POST application/json Bearer k3y {"a":1})");

  Request put = Request::post_json(peer.url("/x"), "[]");
  // Given in lower case, yet the server must see PUT, since method names on the wire are
  // case-sensitive.
  put.method = "put";
  ASSERT_TRUE(send(put).ok());
  // Two blanks before the body, because this request has no Authorization.
  EXPECT_EQ(seen, "PUT application/json  []");

  Request del = Request::get(peer.url("/x"));
  del.method = "DELETE";
  ASSERT_TRUE(send(del).ok());
  // Three blanks and nothing else: no content type, no authorization and no body.
  EXPECT_EQ(seen, "DELETE   ");

  // An empty POST body is sent as such (nothing read from elsewhere).
  ASSERT_TRUE(send(Request::post_json(peer.url("/x"), "")).ok());
  // The content type is still sent although the body is empty.
  EXPECT_EQ(seen, "POST application/json  ");
}

TEST(HttpClient, ErrorStatusIsAnAnswerAndRedirectsAreFollowedOnlyWhenAsked) {
  HttpPeer peer;
  peer.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  peer.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target"); });
  peer.server().Get("/target", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_content("arrived", "text/plain");
  });
  peer.start();

  auto r = send(Request::get(peer.url("/missing")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "nope");
  // The text carries the status and the address, not the body; status_error_with_reason adds what
  // the peer said.
  EXPECT_EQ(status_error(*r, peer.url("/missing")), "HTTP status 404 for url (" + peer.url("/missing") + ")");

  r = send(Request::get(peer.url("/moved")));
  ASSERT_TRUE(r.ok());
  // By default the redirect itself is the answer, and the target is not fetched.
  EXPECT_EQ(r->status, 302);
  // A 302 is not an error status, so there is no error text even though the answer is no success
  // either.
  EXPECT_EQ(status_error(*r, "u"), std::nullopt);

  Request follow = Request::get(peer.url("/moved"));
  follow.follow_redirects = true;
  r = send(follow);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "arrived");
  // Only the last answer's headers are kept.
  EXPECT_EQ(r->header("X-Final"), "yes");
  // Location came with the 302, so finding it here would mean headers of the first answer had been
  // mixed into the last.
  EXPECT_EQ(r->header("Location"), std::nullopt);
}

TEST(HttpClient, BodiesAreCappedInEveryMode) {
  HttpPeer peer;
  std::string body(1000, 'x');
  // 1,000 letters and a line break: 1,001 bytes as a body, 1,000 as a line. The limits below sit
  // on either side of these two numbers.
  body.push_back('\n');
  peer.server().Get("/k", [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/plain"); });
  peer.start();
  Request req = Request::get(peer.url("/k"));
  // The limit is inclusive: a body of exactly 1,001 bytes passes.
  req.max_body_bytes = 1001;
  auto whole = send(req);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->body.size(), 1001u);

  req.max_body_bytes = 1000;
  const std::string over = "response body for url (" + req.url + ") exceeds 1000 bytes";
  whole = send(req);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), over);
  // The handler accepts everything, so it is the limit that ends the exchange, with the same text
  // as for a whole body.
  auto pieces = send_streamed(req, {}, [](std::string_view) { return true; });
  ASSERT_FALSE(pieces.ok());
  EXPECT_EQ(pieces.error(), over);

  Request lines = Request::get(peer.url("/k"));
  // One less than the line's 1,000 letters.
  lines.max_line_bytes = 999;
  auto l = send_lines(lines, {}, [](std::string_view) { return true; });
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error(), "response line for url (" + lines.url + ") exceeds 999 bytes");
  // Passes although the line takes 1,001 bytes with its break, so the break is not counted.
  lines.max_line_bytes = 1000;
  EXPECT_TRUE(send_lines(lines, {}, [](std::string_view) { return true; }).ok());
}

// A body sent in pieces by the peer, as a model server streams its answer.
void stream_pieces(HttpPeer& peer, std::vector<std::string> pieces, int status = 200) {
  // The pieces are captured by value because the handler runs on the server's side after this
  // function has returned, and again for each further request.
  peer.server().Get("/s", [pieces, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_chunked_content_provider("text/event-stream", [pieces](std::size_t, httplib::DataSink& sink) {
      // One call writes all the pieces in order. Sent chunked, the answer has no length known in
      // advance.
      for (const auto& p : pieces) sink.write(p.data(), p.size());
      sink.done();
      return true;
    });
  });
  // Starts the peer as well, so callers can send requests straight away.
  peer.start();
}

TEST(HttpClient, LinesOfAnEventStream) {
  HttpPeer peer;
  // The cuts fall in awkward places: "da" and "ta: two" must be joined into one line, the first
  // breaks are CR LF and the later ones bare LF, and "data: last" has no break at all.
  stream_pieces(peer, {"data: {\"a\":1}\r\n\r\nda", "ta: two\n", "\n", "data: last"});
  std::vector<std::string> lines;
  long status_seen = 0;
  auto end = send_lines(
      Request::get(peer.url("/s")),
      [&](const ResponseHead& head) {
        status_seen = head.status;
        return true;
      },
      [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
      });
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_FALSE(end->stopped);
  EXPECT_EQ(status_seen, 200);
  EXPECT_EQ(end->head.header("Content-Type"), "text/event-stream");
  // The CR is removed, empty lines are handed on (they separate events), and the unended last line
  // is delivered when the stream closes.
  EXPECT_EQ(lines, (std::vector<std::string>{"data: {\"a\":1}", "", "data: two", "", "data: last"}));

  // A handler that stops ends the exchange early, successfully.
  lines.clear();
  end = send_lines(Request::get(peer.url("/s")), {}, [&](std::string_view line) {
    lines.emplace_back(line);
    return false;
  });
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(end->stopped);
  // The first piece also held an empty line, already received, yet nothing is handed on once the
  // handler has returned false.
  EXPECT_EQ(lines, (std::vector<std::string>{"data: {\"a\":1}"}));
}

TEST(HttpClient, PiecesAndTheHeadHandler) {
  HttpPeer peer;
  stream_pieces(peer, {"abc", "def", "ghi"}, 503);
  std::string got;
  // With no head handler the body is delivered whatever the status, so a caller can read the text
  // of a 503.
  auto end = send_streamed(Request::get(peer.url("/s")), {}, [&](std::string_view p) {
    got += p;
    return true;
  });
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end->head.status, 503);
  EXPECT_EQ(got, "abcdefghi");

  // A head handler that refuses the answer: no body is handed on.
  got.clear();
  // Returning false from the head handler is a stop, not a failure: the result is ok, stopped is
  // set and the status stays readable.
  end = send_streamed(
      Request::get(peer.url("/s")), [](const ResponseHead& h) { return h.success(); },
      [&](std::string_view p) {
        got += p;
        return true;
      });
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(end->stopped);
  EXPECT_EQ(end->head.status, 503);
  EXPECT_EQ(got, "");
}

TEST(HttpClient, TheTimeLimitBoundsReadingTheBody) {
  HttpPeer peer;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  peer.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    // Called again with the number of bytes sent so far. At offset 0 it writes 5 bytes; at offset
    // 5 it waits, so the answer begins but does not end until the test allows it.
    res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("first", 5);
        return true;
      }
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
      sink.done();
      return true;
    });
  });
  peer.start();
  Request req = Request::get(peer.url("/slow"));
  // The headers and the first piece arrive well within the limit, so it is the wait for the rest
  // of the body that must run into it.
  req.time_limit = std::chrono::milliseconds(200);
  std::string got;
  auto end = send_streamed(req, {}, [&](std::string_view p) {
    got += p;
    return true;
  });
  {
    // Done before the assertions, since a failing ASSERT returns at once and would leave the
    // server's handler waiting. Setting the flag under the lock keeps the waiting thread from
    // missing the wake-up.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(starts_with(end.error(), "error sending request for url (" + req.url + "): ")) << end.error();
  EXPECT_NE(end.error().find("timed out"), std::string::npos) << end.error();
  // What came before the time ran out has already reached the handler, so a caller must be ready
  // for partial data followed by an error.
  EXPECT_EQ(got, "first");
}

TEST(HttpClient, NothingListening) {
  std::string url;
  {
    // The peer is started to get a real port and destroyed at the end of the block, which leaves
    // an address where nothing answers.
    HttpPeer gone;
    gone.start();
    url = gone.url("/x");
  }
  auto r = send(Request::get(url));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "error sending request for url (" + url + "): ")) << r.error();
  // The same failure reads the same at every attempt: libcurl's elapsed time is left out.
  EXPECT_EQ(r.error().find(" ms"), std::string::npos) << r.error();
  // A second attempt must give the identical text, so nothing that varies between attempts may get
  // into it.
  EXPECT_EQ(send(Request::get(url)).error(), r.error());
}

TEST(HttpClient, HttpsChecksCertificates) {
  const auto& certs = testing::test_certificates();
  HttpPeer peer(certs);
  peer.server().Get("/t", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  peer.server().Get("/down", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:1/plain");
  });
  peer.start();

  Request trusted = Request::get(peer.url("/t"));
  // Trust is given per request, so the requests below that do not set it fall back to the system's
  // store.
  trusted.ca_file = certs.ca_file;
  auto r = send(trusted);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "secure");

  // The system's store does not know the test CA.
  r = send(Request::get(peer.url("/t")));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "error sending request for url (")) << r.error();

  // The certificate names 127.0.0.1, not localhost.
  Request wrong_name = trusted;
  // Same peer and same CA as the request that succeeded; the host name is what differs.
  wrong_name.url = "https://localhost:" + std::to_string(peer.port()) + "/t";
  EXPECT_FALSE(send(wrong_name).ok());

  // An https request is never redirected to plain http.
  Request down = trusted;
  down.url = peer.url("/down");
  // Redirects are allowed here, so the refusal is due to the change of scheme and not to the
  // setting.
  down.follow_redirects = true;
  r = send(down);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "error sending request for url (")) << r.error();
}

TEST(HttpClient, LoopbackUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8791/health", true}, {"http://localhost/x", true},   {"http://LOCALHOST:1", true},
      {"http://127.1.2.3", true},             {"http://[::1]:80/", true},     {"http://user@127.0.0.1/", true},
      {"https://example.com/", false},        {"http://127.0.0.1.evil.com/", false},
      {"http://10.0.0.1/", false},            {"127.0.0.1", false},           {"http://[::2]/", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(is_loopback_url(url), want) << url;
}

// The reasons peers give in their error bodies, as the local engines send them.
TEST(HttpClient, ErrorReasonsOfPeers) {
  // Longer than a reason may be: of the 400 letters 300 are kept.
  const std::string long_text(400, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {R"x({"error":{"code":400,"message":"request (2104 tokens) exceeds the available context size (2048 tokens)","type":"exceed_context_size_error"}})x",
       "request (2104 tokens) exceeds the available context size (2048 tokens)"},
      {R"({"error":"failed to read audio data"})", "failed to read audio data"},
      {R"({"message":"  no model\nloaded "})", "no model loaded"},
      {"Invalid request", "Invalid request"},
      {"500 Internal Server Error\nstoi", "500 Internal Server Error stoi"},
      {"<html><body>Bad Gateway</body></html>", ""},
      {R"({"error":{"code":500}})", ""},
      {R"([1,2])", ""},
      {"", ""},
      {long_text, std::string(300, 'x')},
  };
  // The reason is taken from error.message, from error as plain text, or from message, and a body
  // that is plain text serves as it is. Runs of white space shrink to one blank and the ends are
  // trimmed. HTML, and JSON without such a text, give an empty reason.
  for (const auto& [body, want] : cases) EXPECT_EQ(error_reason(body), want) << body;

  ResponseHead head;
  head.status = 500;
  EXPECT_EQ(status_error_with_reason(head, R"x({"error":{"message":"input (1606 tokens) is too large to process"}})x",
                                     "http://127.0.0.1:1/v1/embeddings"),
            "HTTP status 500 for url (http://127.0.0.1:1/v1/embeddings): input (1606 tokens) is too large to process");
  // With no reason the colon is dropped too, which leaves the same text as status_error.
  EXPECT_EQ(status_error_with_reason(head, "", "http://x/"), "HTTP status 500 for url (http://x/)");
  head.status = 200;
  // A successful status gives no error, whatever the body says.
  EXPECT_FALSE(status_error_with_reason(head, "Invalid request", "http://x/"));
}

}  // namespace
}  // namespace vorda::net
