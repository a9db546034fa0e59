// Filing a topic's proposed tags into the user's stored tags, so that wordings of one idea
// collapse into one tag: a proposal joins a stored tag with the same key, a known alias, a name
// worded as the same topic, or a name embedded within cosine 0.9; otherwise it becomes a new
// tag, stored with the embedding of its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"

namespace vorda::organizer {

// A proposal at or above this cosine to a stored tag's name joins that tag.
inline constexpr float kTagJoinCosine = 0.9f;

// Trimmed, lower-cased, every character that is no letter or digit a space, the words joined by
// single spaces: "Q3 Budget!" and "q3-budget" both give "q3 budget".
std::string tag_key(std::string_view wording);

// The names of the tags the proposals file into, in proposal order, without repeats (ASCII case
// ignored) and never empty. Never fails: a proposal whose filing fails is logged and left out.
std::vector<std::string> resolve_tag(store::Db& db, const std::vector<std::string>& proposals);

}  // namespace vorda::organizer
