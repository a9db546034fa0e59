#pragma once

#include <optional>
#include <string_view>

namespace vorda {

// Settings values are text: "0", "false" and "off" (trimmed, any case) mean false;
// anything else, a blank value and a missing setting included, means true.
bool flag_value(std::optional<std::string_view> value);

}  // namespace vorda
