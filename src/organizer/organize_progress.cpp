#include "organizer/organize_progress.h"

#include "runtime/state.h"
#include "util/text.h"

namespace vorda::organizer {
namespace {

void show(const runtime::App& app, std::string& key, const ProgressLabel& p) {
  std::string next = progress_key(p.label, p.detail);
  if (next == key) return;
  key = std::move(next);
  brain_work_event(app, p.label, p.detail);
}

}  // namespace

const json::Record<BrainWork>& json_record(const BrainWork*) {
  static const json::Record<BrainWork> r{"BrainWork",
                                         {
                                             json::field("label", &BrainWork::label),
                                             json::field("detail", &BrainWork::detail),
                                             json::field("done", &BrainWork::done),
                                             json::field("total", &BrainWork::total),
                                         }};
  return r;
}

void brain_work_event(const runtime::App& app, std::string_view label, std::string_view detail,
                      std::optional<std::uint32_t> done, std::optional<std::uint32_t> total) {
  app.emit("brain-work", json::to_value(BrainWork{std::string(label), std::string(detail), done, total}));
}

std::string progress_key(std::string_view label, std::string_view detail) {
  std::string key(label);
  key += '\0';
  key += detail;
  return key;
}

std::string writing_summary_key() { return progress_key("Writing summary", ""); }

void report_organize_progress(const runtime::App& app, std::string& key, std::string_view text) {
  show(app, key, organize_progress_label(partial_titles_from_stream(text)));
}

void OrganizeProgressSink::append(std::string_view piece) {
  if (full_) return;  // nothing new is kept, so nothing new is shown
  const std::size_t room = kMaxAnswerBytes - text_.size();
  if (piece.size() > room) {
    // Cut the whole answer on a character boundary: the byte after the limit is looked at too,
    // so a character split between two pieces is not cut in two either.
    text_.append(piece.substr(0, room + 4));
    text_.resize(text::cut_bytes_at_boundary(text_, kMaxAnswerBytes).size());
    full_ = true;
  } else {
    text_.append(piece);
  }
  reader_.read(text_);
  // The label follows from the titles alone: while no title is added, nothing can change.
  if (reader_.titles().size() == shown_titles_) return;
  shown_titles_ = reader_.titles().size();
  show(app_, key_, organize_progress_label(reader_.titles()));
}

void OrganizeProgressSink::clear() {
  text_.clear();
  full_ = false;
  reader_.reset();
  shown_titles_ = kNothingShown;
}

}  // namespace vorda::organizer
