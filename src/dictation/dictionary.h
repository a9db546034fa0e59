// The listening dictionary: names and terms spelled the user's way, and corrections from what
// the speech engine heard to what should be written. One JSON file in the data folder, shared
// by the desktop and the MCP process, read through a short-lived cache.
//
// A file that exists but cannot be read is never written over: the start-up clearing leaves it
// alone and every edit answers an error. Edits of one process run one at a time (load, change
// and save under one lock), and a save replaces the file through a temporary file in the same
// folder, so a reader never sees a half-written file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/settings.h"
#include "util/result.h"

namespace vorda::dictation {

using records::DictFile;
using records::Pair;

inline constexpr const char* kNotInitialized = "Listening dictionary is not initialized.";

// Prepares the dictionary at `path`: a missing file is created with the default, a readable
// file has the shipped entries cleared once, and the path is kept for the process. Never fails.
void init_dictionary(const std::filesystem::path& path);

// The path given to `init_dictionary`, or kNotInitialized.
Result<std::filesystem::path> dictionary_path();

// The dictionary as the file holds it (a cached copy at most 2 whole seconds old and of the same
// modification second); an empty dictionary when there is none or it cannot be read.
DictFile load_dictionary();

// The file at `path`; an empty dictionary (shipped_cleared false) on any failure.
DictFile read_dict_file(const std::filesystem::path& path);

// Writes the dictionary's pretty JSON over the file (through a temporary file in the same folder,
// keeping the file's mode) and empties the cache. The error is the system's description.
Status save_dictionary(const std::filesystem::path& path, const DictFile& dict);

// Pretty JSON, two-space indent, no final newline; the empty dictionary with shipped_cleared true
// is the 88-byte default file.
std::string dict_file_to_json(const DictFile& dict);

// Removes the shipped names and pairs (ASCII case ignored) and marks the file cleared.
void clear_shipped_entries(DictFile& dict, const std::vector<std::string>& shipped_names,
                           const std::vector<Pair>& shipped_pairs);

// Edits behind the dictionary commands: true when the file changed, false when there was nothing
// to change, or the error text for the page.
Result<bool> learn_dictionary_name(std::string_view name);
Result<bool> remove_dictionary_name(std::string_view name);
Result<bool> learn_correction(std::string_view heard, std::string_view written);

// Names (vocabulary, then the written side of every correction), trimmed, first of each spelling
// ignoring ASCII case, sorted by their ASCII-lower-cased bytes.
std::vector<std::string> list_dictionary_names();
// Replacements, then phrases, first of each heard text ignoring ASCII case, sorted by heard text.
std::vector<Pair> list_dictionary_corrections();

// Text tests shared by the dictionary code.
bool looks_like_url(std::string_view text);
bool is_blocked_out(std::string_view text);
bool is_filler_word(std::string_view word);
// The word without outer characters that are not letters, digits or "'", fully lower-cased.
std::string word_key(std::string_view word);
// Equal after mapping ASCII A-Z to a-z and nothing else.
bool equal_ignoring_case(std::string_view a, std::string_view b);
// Pieces between runs of Unicode white space.
std::vector<std::string_view> dictionary_words(std::string_view text);

}  // namespace vorda::dictation
