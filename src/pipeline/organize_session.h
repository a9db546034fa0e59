// Organizing one session: its transcript, with the talk's shape, the calendar event and the
// typed notes, goes to the live organizer together with the notes that already exist, and the
// topics that come back are filed into notes with their tags, lens, project, links and vectors.
// The organize worker and the session finisher call it; it runs on the caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "organizer/live_organizer.h"
#include "records/calendar_event.h"
#include "records/views.h"
#include "store/db.h"
#include "store/organizer_queries.h"
#include "util/result.h"

namespace vorda::runtime {
class App;
}

namespace vorda::pipeline {

// A topic joins a stored note whose vector lies at least this close (32-bit cosine).
inline constexpr float kSemanticDuplicateCosine = 0.86f;

// One organize pass over the session. Every way out ends with an empty "brain-work".
Status organize_session(runtime::App& app, const std::shared_ptr<store::Db>& db, const std::string& session_id);

// What a pass calls once it has written the session: the pipeline's stamp of the latest
// transcript activity. Nothing is called until the pipeline sets it.
void set_transcript_activity_touch(std::function<void()> touch);

enum class TalkShape { Solo = 0, Conversation = 1, Meeting = 2, Ambient = 3 };
const char* talk_shape_word(TalkShape shape);
// Judged from the word counts of the microphone (`whisper_you`, else `windows_transcript`) and
// the computer sound, the calendar event and the length.
TalkShape talk_shape(const records::SessionDetail& session);

// "CALENDAR (...):\n" and the event's title, when, project, address, people and work lines.
std::string calendar_prompt_block(const records::CalendarEvent& event);
// The event's time as written (its own UTC offset): "Mar 05, 09:00 AM – 10:30 AM", "Mar 05" for
// an all-day event, the start text itself when it is no date-time.
std::string calendar_when_text(const records::CalendarEvent& event);

// The text with its thanks phrases removed when the developer lens is on.
std::string strip_thanks_if_developer(store::Db& db, std::string_view text);
// Each category replaced by the note's mind-map status ("mind_map_ready conf=85%" or
// "needs_mind_map_work conf=84%"), after the old category and " · " when it had one.
std::vector<store::NoteBrief> label_catalog_notes(std::vector<store::NoteBrief> notes);
// "- id=`{}` | name=`{}` | aliases=`{}`" per project.
std::vector<std::string> format_project_lines(const std::vector<records::ProjectRow>& projects);

// Topics the filing loop files: an id hint that is neither blank nor "live-digest", and a title
// or a summary.
std::size_t fileable_topic_count(const std::vector<organizer::TopicNote>& topics);
// The stored note whose vector is closest to the topic's title and summary, when it lies within
// kSemanticDuplicateCosine; none also when the topic cannot be embedded.
Result<std::optional<std::string>> semantic_duplicate_note(store::Db& db, const organizer::TopicNote& topic);

// Board notes and live digests are never filed into or linked to by the organizer.
bool is_filing_target(std::string_view note_id);

// The confidence a filed topic's note gets: the model's value (45 when it gave none), at most
// the structure allows.
std::int64_t filed_confidence(const records::MindMap& map, std::int64_t model_confidence);

}  // namespace vorda::pipeline
