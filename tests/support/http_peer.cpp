/*
 * Serves a test's handlers on a loopback port from a second thread, and has the openssl tool make
 * the certificates for TLS. start() binds before the thread begins, so the port is known early,
 * and it returns only once the server runs. stop() ends the serving loop and joins the thread; the
 * destructor relies on it.
 */
#include "support/http_peer.h"

#include <chrono>
#include <stdexcept>

#include "platform/process.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace vorda::testing {
namespace {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::run_process(argv, kStateWait);
  if (!r || r->exit_code != 0) {
    throw std::runtime_error("openssl failed: " + (r ? r->err : r.error()));
  }
}

TestCertificates make_certificates() {
  fs::path dir = fresh_dir("tls");
  TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "ext.cnf";
  // A client that connects by address checks the certificate's subjectAltName, so the IP has to
  // stand there and not just in the subject.
  write_file(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           ca_key.string(), "-out", c.ca_file.string(), "-days", "2", "-subj", "/CN=vorda test CA"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           c.key_file.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
  // The extensions are given at signing, since openssl does not copy them from the request unless
  // told to.
  openssl({"x509", "-req", "-in", csr.string(), "-CA", c.ca_file.string(), "-CAkey", ca_key.string(),
           "-CAcreateserial", "-out", c.cert_file.string(), "-days", "2", "-extfile", ext.string()});
  return c;
}

}  // namespace

const TestCertificates& test_certificates() {
  // Made at the first call; if that throws, the next call tries again.
  static const TestCertificates c = make_certificates();
  return c;
}

HttpPeer::HttpPeer() : server_(std::make_unique<httplib::Server>()) {}

HttpPeer::HttpPeer(const TestCertificates& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str())), tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("the TLS test server cannot load its certificate");
}

HttpPeer::~HttpPeer() { stop(); }

void HttpPeer::start() {
  // One request per connection: a kept-alive connection would hold the server's worker
  // for its keep-alive time when the peer stops.
  server_->set_keep_alive_max_count(1);
  // A failed bind gives a negative port, which the check below turns into an exception before any
  // thread exists.
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cannot bind a loopback port");
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpPeer::stop() {
  // Not joinable before start() or after an earlier stop(), so a repeated call does nothing.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpPeer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace vorda::testing
