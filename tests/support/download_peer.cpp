/*
 * Serves test downloads from memory and keeps the program's download table in step with them.
 * serve() and unpinned() edit table_ and install a new copy of it, the handler looks names up in
 * served_, and the destructor unsets the table. mu_ covers served_ and requests_, which the
 * server's threads share with the test; table_ is edited outside it, so make those calls from one
 * thread.
 */
#include "support/download_peer.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace vorda::testing {

DownloadPeer::DownloadPeer() : peer_(test_certificates()) {
  peer_.server().Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    Served s;
    {
      std::lock_guard lock(mu_);
      // Counted before the lookup, so requests answered with 404 count too.
      ++requests_[name];
      auto it = served_.find(name);
      if (it == served_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      // Copied so that the lock is not held while sending, and a later serve() cannot change this
      // answer.
      s = it->second;
    }
    // A redirect wins over the status and body set for the same name.
    if (!s.opts.redirect.empty()) {
      res.set_redirect(s.opts.redirect);
      return;
    }
    res.status = s.opts.status;
    if (s.opts.content_length) {
      res.set_content(s.body, "application/octet-stream");
      return;
    }
    // The provider outlives this handler, so it shares ownership of the bytes.
    auto body = std::make_shared<std::string>(std::move(s.body));
    res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      // A body of 250,000 bytes goes out as 100,000, 100,000 and 50,000; the next call finds the
      // offset at the end and finishes.
      std::size_t n = std::min<std::size_t>(100'000, body->size() - offset);
      return sink.write(body->data() + offset, n);
    });
  });
  peer_.start();
  table_.ca_file = test_certificates().ca_file;
  install_table();
}

DownloadPeer::~DownloadPeer() { net::set_download_table(nullptr); }

void DownloadPeer::install_table() { net::set_download_table(std::make_shared<net::DownloadTable>(table_)); }

void DownloadPeer::serve(const std::string& name, std::string body, ServeOptions opts) {
  // May refer to `body` or into `opts`, so the hash and size must be taken before both are moved
  // below.
  const std::string& pinned = opts.pinned ? *opts.pinned : body;
  net::PinnedFile f{name, url(name), net::sha256_hex(pinned), pinned.size()};
  {
    std::lock_guard lock(mu_);
    served_[name] = Served{std::move(body), std::move(opts)};
  }
  // Dropping the old entry first keeps one entry per name when a name is served again.
  std::erase_if(table_.files, [&](const net::PinnedFile& e) { return e.name == name; });
  table_.files.push_back(std::move(f));
  install_table();
}

// Changes only the table: bytes served earlier under this name are still served.
void DownloadPeer::unpinned(const std::string& name) {
  std::erase_if(table_.files, [&](const net::PinnedFile& e) { return e.name == name; });
  table_.files.push_back(net::PinnedFile{name, url(name), "", 0});
  install_table();
}

int DownloadPeer::requests(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = requests_.find(name);
  return it == requests_.end() ? 0 : it->second;
}

std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Seed 1 starts 7, 138, 18 (269 % 251). The pattern repeats every 251 bytes.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  return s;
}

std::string tar_gz_of(const std::vector<std::pair<std::string, std::string>>& files) {
  const std::filesystem::path src = fresh_dir("src");
  for (const auto& [rel, body] : files) write_file(src / rel, body);
  // The archive gets its own directory, so it cannot end up packing itself.
  const std::filesystem::path out = fresh_dir("arc") / "a.tar.gz";
  auto run = platform::run_process({"bsdtar", "-czf", out.string(), "-C", src.string(), "."}, kStateWait);
  EXPECT_TRUE(run.ok() && run->exit_code == 0);
  return read_file(out);
}

}  // namespace vorda::testing
