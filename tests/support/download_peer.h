// A loopback HTTPS server that serves download files, and the download table that points
// at it: tests of the installers put the bytes they want served under a name, pin the
// name to the bytes it should have, and the program's downloads meet this server only.
//
//   vorda::testing::DownloadPeer peer;          // installs its table; the destructor restores
//   peer.serve("x.tar.gz", archive_bytes);       // served at /x.tar.gz and pinned to those bytes
//   peer.serve("m.bin", bad, ServeOptions().pin(good));  // served bad bytes, pinned to good ones
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/download.h"
#include "support/http_peer.h"

namespace vorda::testing {

struct ServeOptions {
  std::optional<std::string> pinned;  // the bytes the table pins (default: the served ones)
  bool content_length = true;         // false: chunked, no "Content-Length"
  int status = 200;
  std::string redirect;               // when set, answers a redirect there instead

  ServeOptions pin(std::string bytes) const { auto o = *this; o.pinned = std::move(bytes); return o; }
  ServeOptions no_length() const { auto o = *this; o.content_length = false; return o; }
  ServeOptions with_status(int s) const { auto o = *this; o.status = s; return o; }
  ServeOptions redirect_to(std::string url) const { auto o = *this; o.redirect = std::move(url); return o; }
};

class DownloadPeer {
 public:
  DownloadPeer();
  ~DownloadPeer();
  DownloadPeer(const DownloadPeer&) = delete;
  DownloadPeer& operator=(const DownloadPeer&) = delete;

  // Serves `body` at "/{name}" and pins the table's entry `name` to it (or to opts.pinned).
  void serve(const std::string& name, std::string body, ServeOptions opts = {});
  // A table entry with an address but no hash.
  void unpinned(const std::string& name);
  // How many requests "/{name}" received.
  int requests(const std::string& name) const;
  std::string url(const std::string& name) const { return peer_.url("/" + name); }

 private:
  struct Served {
    std::string body;
    ServeOptions opts;
  };
  void install_table();

  HttpPeer peer_;
  mutable std::mutex mu_;
  std::map<std::string, Served> served_;
  std::map<std::string, int> requests_;
  net::DownloadTable table_;
};

// `n` bytes of a fixed pattern (a different one per `seed`), standing in for a download.
std::string pattern_bytes(std::size_t n, unsigned seed = 1);

// A gzip'd tar, made with bsdtar, of the given files (relative path → contents).
std::string tar_gz_of(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace vorda::testing
