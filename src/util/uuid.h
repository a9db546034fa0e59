#pragma once

#include <string>

namespace vorda {

// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string uuid_v4();

}  // namespace vorda
