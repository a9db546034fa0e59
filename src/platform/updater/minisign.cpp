/*
 * Turns minisign's text forms into fixed-size byte arrays and checks a file against them with
 * libsodium. The parsers split the text into lines, decode the base64 and cut the bytes at fixed
 * offsets, with the length checked first so that the copies stay in bounds. verify_file takes the
 * parsed key and signature, compares their ids, checks the signature over the file and then the
 * one over the trusted comment. The comment is given out only when both hold.
 */
#include "platform/updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "util/base64.h"

namespace vorda::updater {
namespace {

// sodium_init answers 1 when it has already run, which counts as ready. The first result is kept
// for the life of the process, a failure too.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped, but
// those in between are kept and count in the callers' checks of the number of lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    out.push_back(trim_line_end(line));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return err("the update public key is not a minisign public key");
  auto raw = decode_base64(lines.front());
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  if (!raw.ok() || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return err("the update public key is not a minisign public key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file) {
  auto file = decode_base64(trim_line_end(base64_of_file));
  if (!file.ok()) return err("the update public key is not valid base64");
  return parse_public_key(*file);
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return err("the update signature is not a minisign signature");
  }
  auto raw = decode_base64(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!raw.ok() || raw->size() != 74) return err("the update signature is not a minisign signature");
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return err("the update signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global.ok() || global->size() != 64) return err("the update signature is not a minisign signature");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<std::string> verify_file(const std::filesystem::path& file, const Signature& sig, const PublicKey& key) {
  if (!sodium_ready()) return err("the signature check cannot start: libsodium is not available");
  // The ids only give a clearer message early; the proof is in the signature checks below.
  if (sig.key_id != key.key_id) return err("the update was signed with another key");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("cannot read the update package: " + std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return err("cannot read the update package: " + std::string(std::strerror(e)));
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file is checked through this pointer with size 0.
  const unsigned char* data = reinterpret_cast<const unsigned char*>("");
  void* map = MAP_FAILED;
  if (size > 0) {
    map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      int e = errno;
      ::close(fd);
      return err("cannot read the update package: " + std::string(std::strerror(e)));
    }
    data = static_cast<const unsigned char*>(map);
  }
  ::close(fd);
  int rc;
  if (sig.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data, size, nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data());
  }
  // The mapping outlives the closed descriptor, but must stay until the check above has read it.
  if (map != MAP_FAILED) ::munmap(map, size);
  if (rc != 0) return err("the update package does not match its signature");

  // The second signature covers the 64 bytes of the first followed by the comment, so a comment
  // taken from another signature of the same key does not pass.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return err("the update signature's trusted comment was altered");
  }
  return sig.trusted_comment;
}

}  // namespace vorda::updater
