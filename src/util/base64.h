// Standard base64 (RFC 4648 alphabet with "=" padding), through libsodium.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vorda {

std::string encode_base64(std::string_view bytes);

// Decodes strictly: "=" padding required, no other characters (no white space skipped);
// the error says what is wrong and where.
Result<std::string> decode_base64(std::string_view text);

}  // namespace vorda
