// Checking minisign signatures (libsodium): the public key and the signature file in
// minisign's own text forms, the prehashed ("ED", Ed25519 over the BLAKE2b-512 of the file)
// and the legacy ("Ed", Ed25519 over the file itself) algorithms, and the signature over the
// trusted comment, which names what the signed file is.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorda::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file's text: an optional "untrusted comment:" line and the key line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The application's configured form: base64 of the public-key file's text.
Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file);
// A signature file's text (four lines).
Result<Signature> parse_signature(std::string_view file_text);

// Checks `file` against the signature: the key ids match, the signature over the file
// holds, and the global signature over signature and trusted comment holds. Answers the
// trusted comment, which the caller must still compare with what it expects.
Result<std::string> verify_file(const std::filesystem::path& file, const Signature& sig, const PublicKey& key);

}  // namespace vorda::updater
