// Bounds on what comes in from outside (an agent's tool arguments, the page's command
// arguments) where the work grows with its size: each word of a search becomes a term of
// the full-text query and the whole text a LIKE pattern, each id of a list a step of its own.
// Past a bound the call fails at once with a clear error; the bounds lie far above any real
// use (a question of a few pages, a group of notes or a project's names by the hundred), so
// that what a person or an agent asks never meets them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::bounds {

// A search query or a question: its bytes, and its words (separated by white space).
inline constexpr std::size_t kQueryBytes = 16 * 1024;
inline constexpr std::size_t kQueryWords = 1024;

// A list a call works through one by one (note ids to merge), or that every later call
// compares its names with (a project's aliases).
inline constexpr std::size_t kListEntries = 1000;

// The error of a query or question past a bound ("The query is too long: …"), `what` naming
// it ("query", "question"); none within the bounds. Looks at no more of the text than the
// bounds allow.
std::optional<std::string> query_problem(std::string_view text, std::string_view what);

// The error of a list past its bound ("Too many …"), `what` naming its entries; none within it.
std::optional<std::string> list_problem(std::size_t entries, std::string_view what);

}  // namespace vorda::bounds
