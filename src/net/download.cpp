/*
 * Fetches named files over https and puts them in place only when their length and SHA-256 equal
 * the values pinned in a table. download_pinned looks the name up in the current table, streams
 * the body into a .part file while hashing it, and renames that file once the check has passed.
 * The table is the built-in one unless set_download_table has installed another; a mutex guards
 * that choice, and each download holds on to the table it started with. Transfer failures go
 * through readable_download_error for the person, while the log keeps the raw text.
 */
#include "net/download.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "net/http_client.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::net {
namespace fs = std::filesystem;

namespace {

constexpr const char* kWhisperRelease = "https://github.com/ggml-org/whisper.cpp/releases/download/v1.9.2/";
// The tag also stands in the archive names in make_builtin, so moving to another release means
// changing those names, hashes and sizes along with it.
constexpr const char* kLlamaRelease = "https://github.com/ggml-org/llama.cpp/releases/download/b11146/";
constexpr const char* kModelHost = "https://huggingface.co/";

// The address follows the repository's main branch, so the bytes behind it can change; a changed
// file then fails the pinned hash until its entry is renewed.
std::string hf(const std::string& repo, const std::string& file) {
  return std::string(kModelHost) + repo + "/resolve/main/" + file;
}

DownloadTable make_builtin() {
  DownloadTable t;
  // The name is the key that find compares exactly, and it also appears in messages. Hash and size
  // must be taken from the same file, as a download has to meet both.
  auto add = [&t](std::string name, std::string url, std::string sha, std::uint64_t size) {
    t.files.push_back(PinnedFile{std::move(name), std::move(url), std::move(sha), size});
  };
  add("whisper-bin-ubuntu-x64.tar.gz", std::string(kWhisperRelease) + "whisper-bin-ubuntu-x64.tar.gz",
      "46811a3ecf584307480a220b9ef5ff81b7b22dc41577cbc274ce3afc61f753b1", 9'497'583);
  add("llama-b11146-bin-ubuntu-vulkan-x64.tar.gz",
      std::string(kLlamaRelease) + "llama-b11146-bin-ubuntu-vulkan-x64.tar.gz",
      "d3ce40fce7403cc93bcf5718fc46c6efb61ed9709f8e5d9f10c86bf0e30e8fb3", 30'598'492);
  add("llama-b11146-bin-ubuntu-x64.tar.gz", std::string(kLlamaRelease) + "llama-b11146-bin-ubuntu-x64.tar.gz",
      "c150306eb16b5ab696f76a8bdf810c35fd98a24e82158742e6fa28f420ff8410", 16'998'357);
  add("ggml-large-v3-turbo.bin", hf("ggerganov/whisper.cpp", "ggml-large-v3-turbo.bin"),
      "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69", 1'624'555'275);
  add("nomic-embed-text-v1.5.Q4_K_M.gguf", hf("nomic-ai/nomic-embed-text-v1.5-GGUF", "nomic-embed-text-v1.5.Q4_K_M.gguf"),
      "d4e388894e09cf3816e8b0896d81d265b55e7a9fff9ab03fe8bf4ef5e11295ac", 84'106'624);
  // Each part of a split model is an entry of its own, fetched and checked by its own name.
  const std::string q14 = "Qwen/Qwen2.5-14B-Instruct-GGUF";
  add("qwen2.5-14b-instruct-q5_k_m-00001-of-00003.gguf", hf(q14, "qwen2.5-14b-instruct-q5_k_m-00001-of-00003.gguf"),
      "5899521e6d7196db09bc78dc50c066b1514e48f0cd6ae085e481ee06e2134ac6", 4'005'690'208);
  add("qwen2.5-14b-instruct-q5_k_m-00002-of-00003.gguf", hf(q14, "qwen2.5-14b-instruct-q5_k_m-00002-of-00003.gguf"),
      "ada99d5a4222c0d2b0394f35ad4cd4281bdd1d8b7e9fa4be4f80f036621c580a", 3'997'407'296);
  add("qwen2.5-14b-instruct-q5_k_m-00003-of-00003.gguf", hf(q14, "qwen2.5-14b-instruct-q5_k_m-00003-of-00003.gguf"),
      "02a06964fa37f5e9cd21c92aa3851309ae3f3dcc2f52d631f1ce31b5b93640c0", 2'505'775'872);
  const std::string q7 = "Qwen/Qwen2.5-7B-Instruct-GGUF";
  add("qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf", hf(q7, "qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf"),
      "dfce12e3862a5283ccfb88221b48480e58745165de856439950d0f22590580db", 3'993'201'344);
  add("qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf", hf(q7, "qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf"),
      "539cf93f78e887edea1c04e2d7d8cdaca9d01dae9c9025bcb8accbe29df3d72a", 689'872'288);
  add("qwen2.5-3b-instruct-q4_k_m.gguf", hf("Qwen/Qwen2.5-3B-Instruct-GGUF", "qwen2.5-3b-instruct-q4_k_m.gguf"),
      "626b4a6678b86442240e33df819e00132d3ba7dddfe1cdc4fbb18e0a9615c62d", 2'104'932'768);
  add("qwen2.5-0.5b-instruct-q4_k_m.gguf", hf("Qwen/Qwen2.5-0.5B-Instruct-GGUF", "qwen2.5-0.5b-instruct-q4_k_m.gguf"),
      "74a4da8c9fdbcd15bd1f6d01d621410d31c6fc00986f5eb687824e7b93d7a9db", 491'400'032);
  return t;
}

// Guards the pointer only; the tables are const, so a caller reads its copy without the lock.
std::mutex g_table_mu;
// Null stands for the built-in table, so setting null goes back to it.
std::shared_ptr<const DownloadTable> g_table;

bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 if already done and -1 on failure. The static runs it
  // once, and a failure is kept for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  // sodium_bin2hex also writes a closing NUL, which needs the extra byte and is then dropped: 32
  // bytes take a buffer of 65 and give 64 lower-case digits.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

std::string errno_text(int e) { return std::strerror(e); }

void remove_quietly(const fs::path& p) {
  // With an error_code a failed removal does not throw.
  std::error_code ec;
  fs::remove(p, ec);
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    // The result of fclose is dropped, so a writer must flush and check before letting go of the
    // file.
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The reasons a transfer fails, by what the transfer or the system said: why in plain
// words ("{}" is the peer's name), and what to do. The first entry whose text occurs in the
// detail wins.
struct PlainReason {
  const char* needle;
  // Used as a fmt format string, so a literal brace in it would have to be doubled.
  const char* why;
  const char* todo;
};
constexpr const char* kCheckConnection = "Check the internet connection and try again.";
// Order matters: "SSL certificate problem" holds two of the needles and gets the certificate
// advice because that entry stands before "SSL". Matching is by exact case, hence the
// near-duplicates.
constexpr PlainReason kPlainReasons[] = {
    {"No space left on device", "the disk is full", "Free some space and try again."},
    {"Disk quota exceeded", "the disk is full", "Free some space and try again."},
    {"Could not resolve", "there is no connection to the internet", kCheckConnection},
    {"Couldn't resolve", "there is no connection to the internet", kCheckConnection},
    {"Network is unreachable", "there is no connection to the internet", kCheckConnection},
    {"Connection refused", "the {} could not be reached", kCheckConnection},
    {"Couldn't connect", "the {} could not be reached", kCheckConnection},
    {"Failed to connect", "the {} could not be reached", kCheckConnection},
    {"timed out", "the connection timed out", kCheckConnection},
    {"Timeout was reached", "the connection timed out", kCheckConnection},
    {"Connection reset", "the connection broke off", kCheckConnection},
    {"Recv failure", "the connection broke off", kCheckConnection},
    {"transfer closed", "the connection broke off", kCheckConnection},
    {"certificate", "the {}'s certificate could not be checked",
     "Check that the computer's date and time are right, then try again."},
    {"SSL", "the secure connection could not be made", "Check the internet connection and try again."},
    {"only https", "its address is not a secure (https) one", "This build cannot fetch it; update vorda."},
};

}  // namespace

std::string readable_download_error(std::string_view name, std::string_view detail) {
  const std::string what = "Could not download " + std::string(name) + ": ";
  // A status is looked for first, as the server did answer then and advice about the connection
  // would mislead.
  if (detail.find("HTTP status ") != std::string_view::npos) {
    std::string status;
    // 12 is the length of "HTTP status "; from "HTTP status 404 for x" the loop takes "404" and
    // stops at the blank.
    for (std::size_t i = detail.find("HTTP status ") + 12; i < detail.size() && detail[i] >= '0' && detail[i] <= '9'; ++i)
      status.push_back(detail[i]);
    return what + "the download server refused it (HTTP status " + status + "). Try again later.";
  }
  if (std::string plain = plain_transfer_failure(detail, "download server"); !plain.empty()) return what + plain;
  return what + "the transfer failed. Try again; vorda's log has the details.";
}

// Returns an empty string when no entry fits, which readable_download_error takes as the sign to
// use its general sentence. With peer "download server", "Connection refused" gives "the download
// server could not be reached. Check the internet connection and try again."
std::string plain_transfer_failure(std::string_view detail, std::string_view peer) {
  for (const PlainReason& r : kPlainReasons) {
    if (detail.find(r.needle) != std::string_view::npos)
      return fmt::format(fmt::runtime(r.why), peer) + ". " + r.todo;
  }
  return {};
}

// The pointer leads into files, so it holds only while the table lives and its list is unchanged.
const PinnedFile* DownloadTable::find(std::string_view name) const {
  for (const PinnedFile& f : files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const DownloadTable& builtin_download_table() {
  static const DownloadTable table = make_builtin();
  return table;
}

std::shared_ptr<const DownloadTable> download_table() {
  std::lock_guard lock(g_table_mu);
  if (g_table) return g_table;
  // Shares no ownership: the pointer is set but its owner is empty, so nothing is ever deleted
  // through it. That fits a static table, which lives until the program ends.
  return std::shared_ptr<const DownloadTable>(std::shared_ptr<const DownloadTable>{}, &builtin_download_table());
}

void set_download_table(std::shared_ptr<const DownloadTable> table) {
  std::lock_guard lock(g_table_mu);
  // Downloads under way keep the old table alive through their own shared_ptr.
  g_table = std::move(table);
}

// Only the last extension is replaced, so "a.tar.gz" becomes "a.tar.part". The directory stays the
// same, which keeps the final rename within it.
fs::path partial_path(const fs::path& destination) {
  fs::path p = destination;
  p.replace_extension("part");
  return p;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  // An empty result means that hashing was not possible; a real digest has 64 digits.
  if (!sodium_ready()) return "";
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex(out, sizeof out);
}

// Reads in pieces, so memory use stays the same for files of several gigabytes.
Result<std::string> file_sha256(const fs::path& path) {
  if (!sodium_ready()) return err("the SHA-256 routine is not available");
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return err(errno_text(errno));
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<unsigned char> buf(kDownloadPieceBytes);
  while (true) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n > 0) crypto_hash_sha256_update(&st, buf.data(), n);
    // A short read is either the end or an error, and only ferror tells which. A file that exactly
    // fills the buffer takes one more read, of 0 bytes.
    if (n < buf.size()) {
      if (std::ferror(f.get())) return err(errno_text(errno));
      break;
    }
  }
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, out);
  return hex(out, sizeof out);
}

bool file_matches(const fs::path& path, const PinnedFile& file) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  // The size is compared first because it costs no reading; only a file of the right length is
  // hashed. A file that cannot be read counts as no match.
  auto size = fs::file_size(path, ec);
  if (ec || size != file.size) return false;
  auto sha = file_sha256(path);
  return sha.ok() && *sha == text::ascii_lower(file.sha256);
}

Status download_pinned(std::string_view name, const fs::path& destination, const DownloadProgress& progress,
                       std::chrono::milliseconds time_limit) {
  const std::shared_ptr<const DownloadTable> table = download_table();
  const PinnedFile* found = table->find(name);
  // An entry without a hash is refused like an unknown name, since its bytes could not be checked.
  if (!found || found->sha256.empty()) return err("No checked download of " + std::string(name) + " in this build.");
  const PinnedFile file = *found;
  const std::string mismatch = "The " + file.name + " download did not match its checksum — try again.";
  // The person reads why in plain words; the log keeps what the transfer or system said.
  auto failed = [&file](const std::string& detail) -> Status {
    log::get("download")->warn("{} could not be downloaded: {}", file.name, detail);
    return err(readable_download_error(file.name, detail));
  };
  if (!text::ascii_iequals(std::string_view(file.url).substr(0, 8), "https://")) {
    return failed("only https addresses are allowed (" + file.url + ")");
  }
  if (!sodium_ready()) return failed("the SHA-256 routine is not available");

  std::error_code ec;
  if (fs::exists(destination, ec)) {
    // A matching file ends the call without any request or progress report. One that does not
    // match is removed before the fetch, so a failed download leaves nothing at the destination.
    if (file_matches(destination, file)) {
      log::get("download")->info("{} is already in place", file.name);
      return {};
    }
    remove_quietly(destination);
  }
  const fs::path part = partial_path(destination);
  // Downloads start over and do not resume: the hash runs from the first byte.
  remove_quietly(part);

  Request req = Request::get(file.url);
  req.follow_redirects = true;
  req.time_limit = time_limit;
  // The client's own limit is lifted because on_piece holds the body to the pinned size.
  req.max_body_bytes = static_cast<std::size_t>(-1);
  req.ca_file = table->ca_file;

  File out;
  std::string failure;        // a failure of ours that stopped the exchange
  bool too_long = false;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);

  auto on_head = [&](const ResponseHead& head) {
    // An error status stops the exchange before the file is opened, so an error page is never
    // written as content.
    if (auto e = status_error(head, file.url)) {
      failure = *e;
      return false;
    }
    // Only for the progress report, where 0 means that the server named no length; the checks use
    // the pinned size.
    total = head.content_length().value_or(0);
    out.reset(std::fopen(part.c_str(), "wb"));
    if (!out) {
      failure = errno_text(errno);
      return false;
    }
    return true;
  };
  auto on_piece = [&](std::string_view piece) {
    // Tested before writing, so the part file never grows past the pinned size: with 90 of 100
    // bytes done, a piece of 16 is refused whole.
    if (done + piece.size() > file.size) {
      too_long = true;
      return false;
    }
    if (std::fwrite(piece.data(), 1, piece.size(), out.get()) != piece.size()) {
      failure = errno_text(errno);
      return false;
    }
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    done += piece.size();
    if (progress) progress(done, total);
    return true;
  };

  auto end = send_streamed(req, on_head, on_piece);
  // Looked at before the result of the exchange, because it names the cause when a handler stopped
  // it.
  if (!failure.empty()) {
    out.reset();
    remove_quietly(part);
    return failed(failure);
  }
  if (!end.ok()) {
    out.reset();
    remove_quietly(part);
    return failed(end.error());
  }
  if (!out) {  // an answer without a body handler run never opened the file
    out.reset(std::fopen(part.c_str(), "wb"));
    if (!out) return failed(errno_text(errno));
  }
  // Buffered bytes may reach the disk only now, so a full disk can first show here. The error text
  // is taken before closing, which could change errno.
  if (std::fflush(out.get()) != 0 || std::ferror(out.get())) {
    std::string e = errno_text(errno);
    out.reset();
    remove_quietly(part);
    return failed(e);
  }
  out.reset();

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  // A short body fails on its length, such as 9,000,000 of 9,497,583 bytes, and altered bytes of
  // the right length fail on the hash. The pinned hash is lower-cased to compare with hex().
  if (too_long || done != file.size || hex(digest, sizeof digest) != text::ascii_lower(file.sha256)) {
    log::get("download")->warn("{}: {} bytes did not match the pinned file", file.name, done);
    remove_quietly(part);
    return err(mismatch);
  }
  // Comes last, after closing and checking, so the destination name only ever appears on a
  // complete file.
  fs::rename(part, destination, ec);
  if (ec) return err(ec.message());
  return {};
}

}  // namespace vorda::net
