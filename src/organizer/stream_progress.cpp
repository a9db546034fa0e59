/*
 * Picks finished titles out of a JSON answer that is still arriving, using a small state machine,
 * and turns them into a progress label. A read goes from the key to the colon, the opening quote
 * and the value, then back to the search, and stops wherever the text runs out. Stage and byte
 * offset are kept for the next read, so the caller passes the text from its beginning every time
 * and resets the reader before a new answer.
 */
#include "organizer/stream_progress.h"

#include "util/text.h"

namespace vorda::organizer {
namespace {

constexpr std::string_view kTitleKey = "\"title\"";

enum class Skip { Found, Wait };

// Moves `pos` over white space. Wait: the text ends there (or inside a character), so what
// follows is not known yet.
Skip skip_space(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    bool ok = true;
    const char32_t c = text::decode_char(text, next, ok);
    if (!ok && next >= text.size()) return Skip::Wait;  // a character cut at the end
    if (!text::is_white_space(c)) return Skip::Found;
    pos = next;
  }
  return Skip::Wait;
}

}  // namespace

void StreamTitleReader::finish_value() {
  const std::string_view v = text::trim_view(value_);
  const std::string lowered = text::ascii_lower(v);
  // The placeholder names are compared in lower case, while the stored title keeps its own case,
  // trimmed.
  if (!v.empty() && lowered != "untitled note" && lowered != "untitled") titles_.emplace_back(v);
  value_.clear();
}

void StreamTitleReader::read(std::string_view text) {
  for (;;) {
    switch (stage_) {
      case Stage::Search: {
        const auto at = text.find(kTitleKey, pos_);
        if (at == std::string_view::npos) {
          // A key may still complete across the end: look again from its possible start.
          if (text.size() >= kTitleKey.size() && text.size() - kTitleKey.size() + 1 > pos_) {
            // The key is seven bytes long, so with 20 bytes of text `pos_` becomes 14 and the last
            // six are searched again with the next piece. The condition above keeps `pos_` from
            // moving back.
            pos_ = text.size() - kTitleKey.size() + 1;
          }
          return;
        }
        key_end_ = pos_ = at + kTitleKey.size();
        stage_ = Stage::Colon;
        break;
      }
      case Stage::Colon:
        if (skip_space(text, pos_) == Skip::Wait) return;
        if (text[pos_] == ':') {
          ++pos_;
          stage_ = Stage::Quote;
        } else {
          // The word was a value or an array element and no key, so the search goes on behind it.
          pos_ = key_end_;
          stage_ = Stage::Search;
        }
        break;
      case Stage::Quote:
        if (skip_space(text, pos_) == Skip::Wait) return;
        if (text[pos_] != '"') {
          pos_ = key_end_;
          stage_ = Stage::Search;
        } else if (pos_ + 1 >= text.size()) {
          return;  // the value has not begun yet
        } else {
          ++pos_;
          value_.clear();
          escape_ = false;
          stage_ = Stage::Value;
        }
        break;
      case Stage::Value:
        // `value_` and `escape_` are members, so a piece may end in the middle of a value, or
        // between a backslash and its character, and the next read carries on there.
        for (; pos_ < text.size(); ++pos_) {
          const char c = text[pos_];
          if (escape_) {
            escape_ = false;
            value_ += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
          } else if (c == '\\') {
            escape_ = true;
          } else if (c == '"') {
            // Leaves the loop with `pos_` still on the closing quote, which is how the check below
            // tells a closed value from text that ran out.
            break;
          } else {
            value_ += c;
          }
        }
        if (pos_ >= text.size()) return;  // unfinished: wait for the closing quote
        finish_value();
        // The value's own bytes are searched again. In `"title": "title",` the value is met as a
        // key, finds a comma where the colon should be, and is passed over.
        pos_ = key_end_;
        stage_ = Stage::Search;
        break;
    }
  }
}

std::vector<std::string> partial_titles_from_stream(std::string_view text) {
  StreamTitleReader reader;
  reader.read(text);
  return reader.titles();
}

ProgressLabel organize_progress_label(const std::vector<std::string>& titles) {
  if (titles.empty()) return {"Writing summary", ""};
  if (titles.size() == 1) return {"Writing summary", titles.front()};
  return {"Filing", titles.back()};
}

}  // namespace vorda::organizer
