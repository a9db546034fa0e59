/*
 * Compares sizes with fixed bounds and words the refusal, answering nothing when the size fits.
 */
#include "util/input_bounds.h"

#include <fmt/format.h>

namespace vorda::bounds {

std::optional<std::string> query_problem(std::string_view text, std::string_view what) {
  // The bound itself is allowed: 16384 bytes pass, 16385 are refused.
  if (text.size() > kQueryBytes)
    return fmt::format("The {} is too long: {} bytes (at most {}).", what, text.size(), kQueryBytes);
  return std::nullopt;
}

std::optional<std::string> list_problem(std::size_t entries, std::string_view what) {
  if (entries <= kListEntries) return std::nullopt;
  return fmt::format("Too many {}: {} (at most {}).", what, entries, kListEntries);
}

}  // namespace vorda::bounds
