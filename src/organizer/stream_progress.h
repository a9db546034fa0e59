// What the organizer is doing while its answer streams in, read from the partial answer without
// parsing it: the titles written so far (the session title, then one per topic) become a label
// ("Writing summary", then "Filing") and a detail line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorda::organizer {

// The complete, non-blank title values of the text so far, in order (values of a `"title"` key,
// escapes \n \r \t \" \\ read, any other escaped character kept without its backslash).
// "Untitled note" and "Untitled" (ASCII case ignored) are left out.
std::vector<std::string> partial_titles_from_stream(std::string_view text);

struct ProgressLabel {
  std::string label;
  std::string detail;
  bool operator==(const ProgressLabel&) const = default;
};

// No title: "Writing summary" and no detail; one: "Writing summary" with it; more: "Filing" with
// the last.
ProgressLabel organize_progress_label(const std::vector<std::string>& titles);

// The same reading done piece by piece: `read` is given the whole text received so far (a text
// that only grows) and goes on from where the previous call stopped, so reading an answer in
// many pieces costs about one scan of it.
class StreamTitleReader {
 public:
  void read(std::string_view text);
  const std::vector<std::string>& titles() const { return titles_; }
  // Starts again for a new answer.
  void reset() { *this = StreamTitleReader(); }

 private:
  enum class Stage { Search, Colon, Quote, Value };
  void finish_value();

  Stage stage_ = Stage::Search;
  std::size_t pos_ = 0;      // next byte to look at
  std::size_t key_end_ = 0;  // just past the `"title"` at hand; the search goes on from here
  std::string value_;
  bool escape_ = false;
  std::vector<std::string> titles_;
};

}  // namespace vorda::organizer
