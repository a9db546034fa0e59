// Text helpers: characters are Unicode scalar values; cuts count characters, not bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::text {

// Decodes UTF-8; each maximal ill-formed subpart becomes U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);
// Decodes the character at s[i] (i < s.size()) and moves i past it. An ill-formed sequence gives
// U+FFFD with `ok` false, i past its maximal subpart (at s.size() when the text ends inside it).
char32_t decode_char(std::string_view s, std::size_t& i, bool& ok);

// Invalid UTF-8 replaced by U+FFFD, one per maximal subpart (valid input comes back unchanged).
std::string lossy_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Number of characters (code points) of valid UTF-8 text.
std::size_t char_count(std::string_view s);

// The first `n` characters of `s` (all of it when shorter). Never splits a character.
std::string cut_chars(std::string_view s, std::size_t n);
// The last `n` characters of `s` (all of it when shorter). Never splits a character.
std::string_view last_chars(std::string_view s, std::size_t n);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_bytes_at_boundary(std::string_view s, std::size_t max_bytes);

// Unicode White_Space property.
bool is_white_space(char32_t c);
// Unicode Alphabetic property.
bool is_alphabetic(char32_t c);
// Leading and trailing Unicode white space removed.
std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);
// Empty after trimming.
inline bool is_blank(std::string_view s) { return trim_view(s).empty(); }

// Every byte below 0x80.
bool is_ascii(std::string_view s);
// A to Z or a to z.
inline bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
// The text, or nothing when it is empty.
inline std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Full Unicode lower-casing (ICU root locale): "ΟΔΟΣ" -> "οδος" with a final sigma.
std::string to_lower(std::string_view s);
// The same, appended to `out`.
void append_lower(std::string& out, std::string_view s);
std::string to_upper(std::string_view s);
// ASCII letters only; every other byte unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// Trimmed and fully lower-cased: how tasks and names are compared.
std::string normalize(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace vorda::text
