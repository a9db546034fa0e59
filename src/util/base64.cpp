/*
 * Wraps libsodium's base64 calls in std::string and Result. Encoding sizes the buffer first and
 * then cuts the terminator; decoding lets libsodium judge the text and rescans it only after a
 * failure, to word the error.
 */
#include "util/base64.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>

namespace vorda {
namespace {

// "=" is left out because it is valid only by position, which the decoder checks itself.
bool base64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  // The length counts a terminating NUL: 3 bytes need 5 characters here, and the resize below
  // leaves 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return err(fmt::format("invalid base64 length {}", text.size()));
  // An upper bound: "TQ==" reserves 3 bytes, and the final resize keeps 1.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    // Say where: the first byte outside the alphabet, else the padding.
    const std::size_t pad_from = text.size() - (text.size() >= 2 && text[text.size() - 2] == '=' ? 2
                                               : !text.empty() && text.back() == '='      ? 1
                                                                                          : 0);
    // In "T=Q=" the padding may start at offset 3, so the "=" at offset 1 is reported.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (!base64_char(c) && !(c == '=' && i >= pad_from))
        return err(fmt::format("invalid base64 byte 0x{:02x} at offset {}", c, i));
    }
    // Reached when each byte is allowed where it stands, as in "TR==", whose unused trailing bits
    // are not zero.
    return err("invalid base64 padding");
  }
  out.resize(len);
  return out;
}

}  // namespace vorda
