// A loopback HTTP (or HTTPS) peer for tests: a cpp-httplib server on 127.0.0.1 and a
// port of its own, answering from the test's handlers on a thread of its own.
//
//   vorda::testing::HttpPeer peer;
//   peer.server().Get("/health", [](const httplib::Request&, httplib::Response& res) { ... });
//   peer.start();
//   ... peer.url("/health") ...
//
// Handlers are registered before start(); the destructor stops the server.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vorda::testing {

// A certificate authority and a server certificate for 127.0.0.1 that it signed, made
// once per test process with the openssl tool.
struct TestCertificates {
  std::filesystem::path ca_file;    // the CA certificate (PEM): what a client trusts
  std::filesystem::path cert_file;  // the server certificate (PEM), for IP 127.0.0.1
  std::filesystem::path key_file;   // its private key (PEM)
};
const TestCertificates& test_certificates();

class HttpPeer {
 public:
  HttpPeer();                                   // plain http
  explicit HttpPeer(const TestCertificates& tls);  // https with that certificate
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds to a free port on 127.0.0.1 and serves until destruction.
  void start();
  // Stops serving now (the port is then free).
  void stop();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}{path}" (https for a TLS peer).
  std::string url(const std::string& path = "") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace vorda::testing
