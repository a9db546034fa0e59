// The "brain-work" event that shows the page what the organizer is doing, and the progress sink
// of a streamed organizer answer: it gathers the pieces as they arrive and sends an event each
// time the visible label or detail changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "organizer/stream_progress.h"

namespace vorda::runtime {
class App;
}

namespace vorda::organizer {

// The payload of "brain-work": an empty label means the organizer has finished.
struct BrainWork {
  std::string label;
  std::string detail;
  std::optional<std::uint32_t> done;
  std::optional<std::uint32_t> total;
  bool operator==(const BrainWork&) const = default;
};
const json::Record<BrainWork>& json_record(const BrainWork*);

// Sends "brain-work" to the page; a failed emission is ignored.
void brain_work_event(const runtime::App& app, std::string_view label, std::string_view detail,
                      std::optional<std::uint32_t> done = std::nullopt,
                      std::optional<std::uint32_t> total = std::nullopt);

// The progress key: the label and the detail last shown, with one NUL character between them.
std::string progress_key(std::string_view label, std::string_view detail);
// The key an organize pass starts with, having just shown "Writing summary".
std::string writing_summary_key();

// Reads the answer so far, and sends "brain-work" with its label and detail (no counts) when
// they differ from the key, which then takes them. Reads the whole text on every call.
void report_organize_progress(const runtime::App& app, std::string& key, std::string_view text);

// The organizer keeps at most this much of an answer, for progress and parsing alike; a longer
// answer is read as cut off.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 10;

// The sink of one streamed organizer answer. `append` takes each received piece, keeps the
// first kMaxAnswerBytes of the answer (never splitting a character) and reports progress like
// `report_organize_progress`, reading only what is new since the last piece.
class OrganizeProgressSink {
 public:
  OrganizeProgressSink(const runtime::App& app, std::string& key) : app_(app), key_(key) {}
  void append(std::string_view piece);
  // The answer received so far (at most kMaxAnswerBytes).
  const std::string& text() const { return text_; }
  // Empties the answer for another attempt; the key is kept.
  void clear();

 private:
  const runtime::App& app_;
  std::string& key_;
  std::string text_;
  bool full_ = false;
  StreamTitleReader reader_;
  static constexpr std::size_t kNothingShown = static_cast<std::size_t>(-1);
  std::size_t shown_titles_ = kNothingShown;  // how many titles the key was last compared for
};

}  // namespace vorda::organizer
