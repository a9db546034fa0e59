/*
 * Reads a setting's text as a switch that is on unless plainly turned off.
 */
#include "util/flags.h"

#include "util/text.h"

namespace vorda {

bool flag_value(std::optional<std::string_view> value) {
  if (!value) return true;
  std::string v = text::ascii_lower(text::trim_view(*value));
  return !(v == "0" || v == "false" || v == "off");
}

}  // namespace vorda
