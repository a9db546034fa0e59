/*
 * Turns the unread part of a session's transcript into notes. organize_session puts talk shape,
 * calendar event and typed notes in front of the text, lets the model organize one window of it,
 * and hands each resulting topic to Filing, which merges it into an existing note or creates one.
 * Only after every topic is filed does the session record how many characters were read, so that
 * mark is what drives the next pass. Work after that point, such as task clean-up and calendar
 * stamps, logs its failures and goes on. The activity callback and the two repeated warnings are
 * the only state kept between passes.
 */
#include "pipeline/organize_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "brains/note_links.h"
#include "engines/embeddings.h"
#include "engines/engine_choice.h"
#include "integrations/notes_door.h"
#include "organizer/organize_pass.h"
#include "organizer/organize_progress.h"
#include "organizer/tag_filing.h"
#include "pipeline/auto_projects.h"
#include "pipeline/session_topics.h"
#include "pipeline/similarity_worker.h"
#include "records/nested.h"
#include "rules/cosine.h"
#include "rules/lenses.h"
#include "rules/mind_map.h"
#include "rules/similarity.h"
#include "rules/transcript_clean.h"
#include "runtime/state.h"
#include "store/note_embeddings.h"
#include "store/note_updates.h"
#include "store/notes.h"
#include "store/organize_state.h"
#include "store/organizer_writes.h"
#include "store/session_text.h"
#include "store/sessions.h"
#include "store/settings.h"
#include "taskstore/dedupe.h"
#include "taskstore/projects.h"
#include "taskstore/session_actions.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::pipeline {
namespace {

constexpr std::size_t kCatalogQueryChars = 1500;
constexpr std::int64_t kCatalogNearest = 14;
constexpr std::int64_t kCatalogExtra = 6;
// Size of the fallback catalog, used when the query could not be embedded and nearness cannot be
// measured.
constexpr std::int64_t kRecencyCatalog = 24;
constexpr std::int64_t kRecentTitles = 200;
constexpr std::size_t kNoteTextFallbackChars = 800;
constexpr std::int64_t kDefaultModelConfidence = 45;
constexpr double kRelatedNoteStrength = 0.9;

std::size_t word_count(std::string_view s) { return rules::split_white_space(s).size(); }

// ---- calendar times, shown in the offset they are written in ----

struct WallTime {
  unsigned month = 1, day = 1;
  int hour = 0, minute = 0;
  // The fields above are in the offset the text was written in, for display. This one is the
  // absolute time, so a start and an end written in different offsets can still be compared.
  std::chrono::sys_seconds instant;
};

// Answers nothing when the text is not a readable RFC 3339 time. The parsed time is absolute, so
// the written offset is taken from the text again and added back to get the clock time the event
// was entered with.
std::optional<WallTime> wall_time(std::string_view s) {
  auto t = timefmt::parse_rfc3339(s);
  if (!t) return std::nullopt;
  std::chrono::seconds offset{0};
  if (s.size() >= 6 && !(s.back() == 'Z' || s.back() == 'z')) {
    // A numeric offset is the last six characters, such as "+02:00". The sign is applied to hours
    // and minutes together: "-05:30" gives 19800 seconds and then -19800.
    std::string_view o = s.substr(s.size() - 6);
    if ((o[0] == '+' || o[0] == '-') && o[3] == ':') {
      const int h = (o[1] - '0') * 10 + (o[2] - '0');
      const int m = (o[4] - '0') * 10 + (o[5] - '0');
      offset = std::chrono::hours(h) + std::chrono::minutes(m);
      if (o[0] == '-') offset = -offset;
    }
  }
  const auto instant = std::chrono::floor<std::chrono::seconds>(*t);
  const auto local = instant + offset;
  // The day is cut from the shifted time, so the date follows the written offset: 23:30 UTC shown
  // at +02:00 is 01:30 on the next day.
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{local - day};
  WallTime w;
  w.month = static_cast<unsigned>(ymd.month());
  w.day = static_cast<unsigned>(ymd.day());
  w.hour = static_cast<int>(hms.hours().count());
  w.minute = static_cast<int>(hms.minutes().count());
  w.instant = std::chrono::sys_seconds(instant.time_since_epoch());
  return w;
}

std::string month_day(const WallTime& w) {
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{} {:02}", kMonths[(w.month - 1) % 12], w.day);
}

std::string clock_time(const WallTime& w) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1: 00:05 becomes "12:05 AM" and 12:05 becomes
  // "12:05 PM".
  const int h12 = w.hour % 12 == 0 ? 12 : w.hour % 12;
  return fmt::format("{:02}:{:02} {}", h12, w.minute, w.hour < 12 ? "AM" : "PM");
}

// Treats a blank value like a missing one, so the calendar block gets no line with an empty value.
std::optional<std::string> present(const std::optional<std::string>& v) {
  if (!v || text::is_blank(*v)) return std::nullopt;
  return text::trim(*v);
}

// ---- the pass ----

std::mutex g_touch_mu;
// Guarded by g_touch_mu, and empty until a callback is set.
std::function<void()> g_touch;

// The callback is copied under the lock and called after it is released. It may therefore set a
// new callback itself without a deadlock, and a slow one does not hold up the setter.
void stamp_transcript_activity() {
  std::function<void()> touch;
  {
    std::lock_guard lock(g_touch_mu);
    touch = g_touch;
  }
  if (touch) touch();
}

// Sends the empty "brain-work" when the pass ends, whatever way it ends.
struct EndOfPass {
  const runtime::App& app;
  ~EndOfPass() { organizer::brain_work_event(app, "", ""); }
};

// Also fills `projects`, which the filing step later matches topics against. When the list cannot
// be read the model is told there are none, `projects` stays as it was, and the pass goes on.
std::string projects_block(store::Db& db, std::vector<records::ProjectRow>& projects) {
  auto listed = taskstore::list_projects(db);
  if (!listed.ok() || listed->empty()) return "(none yet)";
  projects = std::move(*listed);
  std::string out;
  for (const auto& line : format_project_lines(projects)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Every organize pass asks for the catalog and for each topic's nearest note, every few
// seconds of a live session: while the embedding model is missing each warning is written
// once and counted after.
log::RepeatedWarning& catalog_warning() {
  static log::RepeatedWarning warning("pipeline");
  return warning;
}
// Separate from the catalog's warning because each is cleared by its own successful embedding
// call.
log::RepeatedWarning& dedupe_warning() {
  static log::RepeatedWarning warning("pipeline");
  return warning;
}

Result<std::vector<store::NoteBrief>> note_catalog(store::Db& db, const std::string& cleaned) {
  // The end of the transcript is the query, so the catalog follows what was said last: of 5000
  // characters, the last 1500 are embedded.
  auto query = engines::embed_query(text::last_chars(cleaned, kCatalogQueryChars));
  Result<std::vector<store::NoteBrief>> catalog = std::vector<store::NoteBrief>{};
  if (query.ok()) {
    catalog_warning().clear();
    catalog = store::mind_map_link_candidates(db, *query, kCatalogNearest, kCatalogExtra);
  } else {
    catalog_warning().warn("semantic catalog unavailable, using recency catalog: " + query.error());
    catalog = store::list_low_confidence_notes(db, kRecencyCatalog);
  }
  if (!catalog.ok()) return catalog;
  return label_catalog_notes(std::move(*catalog));
}

// The note a topic is filed into, by the first rule that yields one.
Result<std::string> filing_target(store::Db& db, const organizer::TopicNote& topic) {
  // The id comes from the model, so it is used only if it is a note that may be filed into and
  // exists outside the trash. Otherwise the rules below decide.
  const std::string match = text::trim(topic.match_note_id);
  if (!match.empty() && is_filing_target(match)) {
    auto exists = store::note_exists_untrashed(db, match);
    if (!exists.ok()) return std::move(exists).take_error();
    if (*exists) return match;
  }
  // The id is built from the topic's hint, so a later pass that gives the same hint finds the same
  // note.
  const std::string own = "topic::" + topic.id_hint;
  auto exists = store::note_exists_untrashed(db, own);
  if (!exists.ok()) return std::move(exists).take_error();
  if (*exists) return own;

  if (!text::is_blank(topic.title)) {
    auto recent = store::list_recent_note_titles(db, kRecentTitles);
    if (!recent.ok()) return std::move(recent).take_error();
    // The first match in the order of the list wins.
    for (const auto& [id, title] : *recent) {
      if (is_filing_target(id) && rules::same_topic_title(topic.title, title)) return id;
    }
  }
  // Reached only when neither an id nor a similar title settled it, so the topic is embedded just
  // in that case.
  auto similar = semantic_duplicate_note(db, topic);
  if (!similar.ok()) return std::move(similar).take_error();
  if (*similar) return **similar;

  auto by_title = store::find_note_id_by_title(db, topic.title);
  if (!by_title.ok()) return std::move(by_title).take_error();
  if (*by_title && is_filing_target(**by_title)) return **by_title;
  // No rule found a note. The id returned has no untrashed note behind it, which makes Filing
  // create one.
  return own;
}

// The pointer leads into `projects`, so that vector must not change while it is in use. Null means
// the topic belongs to no known project.
const records::ProjectRow* topic_project(const std::vector<records::ProjectRow>& projects,
                                         const organizer::TopicNote& topic) {
  // The whole list is searched for the model's own choice first, so a project merely mentioned in
  // the text cannot win over it by standing earlier in the list.
  for (const auto& p : projects) {
    if (p.id == topic.project) return &p;
  }
  const std::string text = fmt::format("{} {} {}", topic.title, topic.summary, topic.evidence);
  for (const auto& p : projects) {
    if (rules::text_mentions_project(p.name, p.aliases, text)) return &p;
  }
  return nullptr;
}

// Holds references to the caller's values, so it must not outlive the organize_session call that
// builds it. `organize_text` is the text of the window the model took, not always the whole
// transcript.
struct Filing {
  store::Db& db;
  const runtime::App& app;
  const std::string& session_id;
  const std::string& organize_text;
  const std::string& created_at;
  const std::vector<records::ProjectRow>& projects;
  // Number of topics that will be filed; while it is 0 no progress is sent.
  std::uint32_t total = 0;
  // One entry per filed topic, in order. Two topics that land in the same note put its id here
  // twice.
  std::vector<std::string> saved;

  // Errors up to and including the note's write are returned and stop the pass. The stamps and
  // links after it are extras, so their failures are logged or passed over.
  Status file(const organizer::TopicNote& topic) {
    auto log = log::get("pipeline");
    auto target_r = filing_target(db, topic);
    if (!target_r.ok()) return std::move(target_r).take_error();
    const std::string target = std::move(*target_r);

    records::MindMap map = topic.mind_map;
    // An empty map is replaced by a single node with the topic's title, and the confidence below
    // is worked out from that replacement.
    if (map.empty()) map = {records::MindMapNode{topic.title, {}}};
    std::string note_text;
    if (!text::is_blank(topic.evidence)) {
      note_text = strip_thanks_if_developer(db, topic.evidence);
    } else if (!text::is_blank(topic.summary)) {
      note_text = topic.summary;
    } else {
      // With neither evidence nor summary, the note gets the first 800 characters of the organize
      // text, which begins with the prefix and not with the transcript.
      note_text = text::cut_chars(organize_text, kNoteTextFallbackChars);
    }
    const std::int64_t confidence = filed_confidence(map, topic.mind_map_confidence);
    const std::vector<std::string> tags = organizer::resolve_tag(db, topic.tags);

    // The target may be the id of a note yet to be made, so this check chooses between merging and
    // creating.
    auto exists = store::note_exists_untrashed(db, target);
    if (!exists.ok()) return std::move(exists).take_error();
    Status written = *exists ? store::merge_topic_into_note(db, target, session_id, topic.title, topic.category,
                                                            topic.summary, note_text, topic.action_items, map, tags,
                                                            confidence)
                             : store::upsert_ready_note(db, target, session_id, created_at, topic.title,
                                                        topic.category, topic.summary, note_text, topic.action_items,
                                                        map, tags, confidence);
    if (!written.ok()) return written;
    // Added before the progress event, so the count includes this topic: the first of three
    // reports 1 of 3.
    saved.push_back(target);
    if (total > 0) {
      organizer::brain_work_event(app, "Filing", text::trim(topic.title), static_cast<std::uint32_t>(saved.size()),
                                  total);
    }

    if (auto st = store::set_note_lens(db, target, topic.lens); !st.ok()) {
      log->warn("lens stamp for note {} failed: {}", target, st.error());
    }
    if (const auto* project = topic_project(projects, topic)) {
      if (auto st = store::set_note_project(db, target, project->id); !st.ok()) {
        log->warn("project stamp for note {} failed: {}", target, st.error());
      }
    }
    for (const auto& related : topic.related_notes) {
      if (!is_filing_target(related.note_id)) continue;
      auto there = store::note_exists_untrashed(db, related.note_id);
      // A lookup error is treated like a missing note, because a link is not worth failing the
      // topic for.
      if (!there.ok() || !*there) continue;
      const std::string label = text::is_blank(related.relation) ? std::string("related") : text::trim(related.relation);
      if (auto st = brains::upsert_note_link(db, target, related.note_id, label, kRelatedNoteStrength); !st.ok()) {
        log->warn("note link {} -> {} failed: {}", target, related.note_id, st.error());
      }
    }
    // Gets only the note's id, so the note has to be written before this call.
    if (auto st = link_similar_notes(db, target); !st.ok()) {
      log->warn("embedding for note {} failed: {}", target, st.error());
    }
    return {};
  }
};

// The part of the transcript no pass has organized yet, in the stored transcript's characters:
// what a local model too small for all of it reads one window at a time.
class UnorganizedText {
 public:
  // The transcript is decoded to code points, since the stored position counts characters and not
  // bytes. The mode flag and the start must be set before clean() is called for the count at the
  // end.
  UnorganizedText(store::Db& db, std::string prefix, std::string_view transcript, std::int64_t organized)
      : prefix_(std::move(prefix)), all_(text::decode_utf8(transcript)) {
    auto modes = store::get_organizer_modes(db);
    developer_ = modes.ok() && std::find(modes->begin(), modes->end(), "developer") != modes->end();
    // A stored position beyond the text is pulled back to its end: 900 on a transcript of 700
    // characters starts at 700 with nothing left. This also keeps the substr in clean() within
    // range.
    start_ = static_cast<std::size_t>(std::clamp<std::int64_t>(organized, 0, static_cast<std::int64_t>(all_.size())));
    cleaned_chars_ = text::char_count(clean(all_.size() - start_));
  }

  std::int64_t start() const { return static_cast<std::int64_t>(start_); }

  // `chars` counts the cleaned text and `source_chars` the raw text, so the two can differ. The
  // callback captures `this`, so this object must stay alive and in place while the result is in
  // use.
  organizer::FreshText fresh() const {
    organizer::FreshText f;
    f.chars = cleaned_chars_;
    f.source_chars = all_.size() - start_;
    f.first = [this](std::size_t n) { return organize_text(window_end(n)); };
    return f;
  }

  // Where a window that may hold `n` characters ends: before the word that the n-th character
  // is in (when a word starts within the last 40 of them), and early enough to leave the next
  // pass at least 40 characters (the least the organize worker picks a session for).
  std::size_t window_end(std::size_t n) const {
    const std::size_t rest = all_.size() - start_;
    n = std::min(n, rest);
    // With 1000 characters left and n at 980, only 20 would remain, so n drops to 960. The last
    // condition keeps the subtraction from going below zero when 40 or fewer are left.
    if (n < rest && rest - n < kLeastRest && rest > kLeastRest) n = rest - kLeastRest;
    if (n >= rest) return rest;
    // Looks first at the character just after the window, then steps back. In "hello world again"
    // with n at 10 it finds the space at 5 and returns 5, so the window is "hello" and the next
    // one begins with the space.
    for (std::size_t back = 0; back < kWordSearch && back < n; ++back) {
      if (text::is_white_space(all_[start_ + n - back])) return n - back;
    }
    // No white space was close enough, so the window is cut inside a word.
    return n;
  }

  // The organize text of a window: the prefix and the first `n` unorganized characters.
  std::string organize_text(std::size_t n) const { return prefix_ + "TRANSCRIPT:\n" + clean(n); }

 private:
  static constexpr std::size_t kLeastRest = 40;
  static constexpr std::size_t kWordSearch = 40;

  // The first `n` unorganized characters, cleaned as the whole transcript is.
  std::string clean(std::size_t n) const {
    const std::string raw = text::encode_utf8(std::u32string_view(all_).substr(start_, n));
    std::string out = developer_ ? rules::strip_thanks_phrases(raw) : raw;
    // A start command is looked for only at the very beginning of the transcript. In a later
    // window the same words are ordinary speech and stay.
    return start_ == 0 ? rules::text_after_start_command(out) : out;
  }

  bool developer_ = false;  // as strip_thanks_if_developer reads it
  std::string prefix_;
  std::u32string all_;
  std::size_t start_ = 0;
  std::size_t cleaned_chars_ = 0;
};

// The progress total and the filing loop both use this test, so the count shown to the user ends
// at its total.
bool skipped(const organizer::TopicNote& t) {
  const std::string hint = text::trim(t.id_hint);
  return hint.empty() || hint == "live-digest" || (text::is_blank(t.title) && text::is_blank(t.summary));
}

}  // namespace

// Passing an empty function turns the notification off.
void set_transcript_activity_touch(std::function<void()> touch) {
  std::lock_guard lock(g_touch_mu);
  g_touch = std::move(touch);
}

const char* talk_shape_word(TalkShape shape) {
  switch (shape) {
    case TalkShape::Solo: return "solo";
    case TalkShape::Conversation: return "conversation";
    case TalkShape::Meeting: return "meeting";
    case TalkShape::Ambient: return "ambient";
  }
  // Reached only by a value outside the enum; each named shape returns above.
  return "solo";
}

TalkShape talk_shape(const records::SessionDetail& session) {
  // The microphone side falls back to windows_transcript when whisper_you is blank, so the two are
  // never added together.
  const std::string& mic = text::is_blank(session.whisper_you) ? session.windows_transcript : session.whisper_you;
  const std::size_t you = word_count(mic);
  const std::size_t them = word_count(session.whisper_them);
  const bool event = session.calendar.has_value();
  // The tests run in order. Fewer than 8 words from the other side means solo, even with a
  // calendar event; after that, fewer than 3 from the user means a meeting with an event and
  // ambient speech without one.
  if (them < 8) return TalkShape::Solo;
  if (you < 3) return event ? TalkShape::Meeting : TalkShape::Ambient;
  if (event) return TalkShape::Meeting;
  // Without an event all three limits must hold: 6 and 20 words in 400 seconds make a meeting, the
  // same words in 200 seconds a conversation.
  return session.duration_secs >= 300 && you >= 5 && them >= 12 ? TalkShape::Meeting : TalkShape::Conversation;
}

std::string calendar_when_text(const records::CalendarEvent& event) {
  const auto start = wall_time(event.start);
  // A start that cannot be parsed is passed on as written, so the model still sees it.
  if (!start) return event.start;
  if (event.allDay) return month_day(*start);
  const auto end = wall_time(event.end);
  // An end that is unreadable or equal to the start is left out. Otherwise only its clock time is
  // added, as in "May 03, 09:30 AM – 10:15 AM".
  if (end && end->instant != start->instant) {
    return fmt::format("{}, {} – {}", month_day(*start), clock_time(*start), clock_time(*end));
  }
  return fmt::format("{}, {}", month_day(*start), clock_time(*start));
}

std::string calendar_prompt_block(const records::CalendarEvent& event) {
  std::vector<std::string> lines;
  lines.push_back("Title: " + text::trim(event.title));
  if (const std::string when = calendar_when_text(event); !text::is_blank(when)) lines.push_back("When: " + when);
  if (auto v = present(event.projectName)) lines.push_back("Project: " + *v);
  if (auto v = present(event.address)) lines.push_back("Address: " + *v);
  if (!event.people.empty()) lines.push_back(fmt::format("People: {}", fmt::join(event.people, ", ")));
  if (auto v = present(event.workSummary)) lines.push_back("Work: " + *v);
  return fmt::format("CALENDAR (the user picked this — high confidence, do not invent a different meeting):\n{}",
                     fmt::join(lines, "\n"));
}

std::string strip_thanks_if_developer(store::Db& db, std::string_view text) {
  auto modes = store::get_organizer_modes(db);
  // If the modes cannot be read, the text is returned unchanged.
  if (modes.ok() && std::find(modes->begin(), modes->end(), "developer") != modes->end()) {
    return rules::strip_thanks_phrases(text);
  }
  return std::string(text);
}

std::vector<store::NoteBrief> label_catalog_notes(std::vector<store::NoteBrief> notes) {
  for (auto& n : notes) {
    // The label is added to the category, which is how it reaches the prompt: "Work" at 85 becomes
    // "Work · mind_map_ready conf=85%", while 84 reads needs_mind_map_work.
    const std::string label =
        n.mind_map_confidence >= 85 ? fmt::format("mind_map_ready conf={}%", n.mind_map_confidence)
                                    : fmt::format("needs_mind_map_work conf={}%", n.mind_map_confidence);
    n.category = n.category.empty() ? label : fmt::format("{} · {}", n.category, label);
  }
  return notes;
}

std::vector<std::string> format_project_lines(const std::vector<records::ProjectRow>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) {
    out.push_back(fmt::format("- id=`{}` | name=`{}` | aliases=`{}`", p.id, p.name, fmt::join(p.aliases, ", ")));
  }
  return out;
}

std::size_t fileable_topic_count(const std::vector<organizer::TopicNote>& topics) {
  std::size_t n = 0;
  for (const auto& t : topics) n += skipped(t) ? 0 : 1;
  return n;
}

bool is_filing_target(std::string_view note_id) {
  return !note_id.starts_with("board::") && !note_id.ends_with("::live-digest");
}

std::int64_t filed_confidence(const records::MindMap& map, std::int64_t model_confidence) {
  const std::int64_t structure = rules::mind_map_structure_cap(map);
  // A model value of 0 or less counts as not given and becomes 45. With a structure cap of 60, a
  // model value of 80 is filed as 60 and a missing one as 45.
  const std::int64_t model = model_confidence > 0 ? model_confidence : kDefaultModelConfidence;
  return std::min(structure, model);
}

Result<std::optional<std::string>> semantic_duplicate_note(store::Db& db, const organizer::TopicNote& topic) {
  auto vector = engines::embed_document(fmt::format("{}\n{}", topic.title, topic.summary));
  if (!vector.ok()) {
    // A failed embedding is not an error here: the empty answer lets filing_target go on to its
    // last title lookup.
    dedupe_warning().warn("semantic dedupe unavailable, wording match only: " + vector.error());
    return std::optional<std::string>{};
  }
  dedupe_warning().clear();
  auto stored = store::load_note_embeddings(db);
  if (!stored.ok()) return std::move(stored).take_error();
  const store::NoteVector* best = nullptr;
  float best_cos = 0.0f;
  for (const auto& note : *stored) {
    const float c = rules::cosine_similarity(*vector, note.embedding);
    // Only a strictly higher score replaces the best, so the first note wins a tie.
    if (!best || c > best_cos) {
      best = &note;
      best_cos = c;
    }
  }
  // Only the single closest note is considered. If it may not be filed into, the next closest is
  // not tried. The negated comparison also turns away a score that is not a number.
  if (!best || !(best_cos >= kSemanticDuplicateCosine) || !is_filing_target(best->id)) {
    return std::optional<std::string>{};
  }
  log::get("pipeline")->info("topic '{}' merged into existing note {} (cosine {:.3f})", topic.title, best->id,
                             best_cos);
  return std::optional<std::string>{best->id};
}

Status organize_session(runtime::App& app, const std::shared_ptr<store::Db>& db_ptr, const std::string& session_id) {
  // Declared before the first check, so the closing event is sent on the early returns too.
  EndOfPass end_of_pass{app};
  if (!db_ptr) return err("The database is not open.");
  store::Db& db = *db_ptr;

  auto input = store::get_session_organize_input(db, session_id);
  if (!input.ok()) return std::move(input).take_error();
  auto session = store::get_session(db, session_id);
  if (!session.ok()) return std::move(session).take_error();
  // Counted on the text loaded here. Words added while the model is working lie beyond this number
  // and stay unread for the next pass.
  const std::int64_t loaded_chars = static_cast<std::int64_t>(text::char_count(input->live_transcript));

  const TalkShape shape = talk_shape(*session);
  // Notes that cannot be read count as none typed, and likewise a calendar event that does not
  // parse gives no block. Neither stops the pass.
  const std::string typed = store::get_scratch_pad(db, session_id).value_or("");
  std::optional<std::string> calendar_block;
  if (auto cal = store::get_session_calendar_json(db, session_id); cal.ok() && !text::is_blank(*cal)) {
    if (auto event = records::parse_calendar_event_json(*cal); event.ok()) calendar_block = calendar_prompt_block(*event);
  }
  std::string prefix = fmt::format("TALK SHAPE: {}.\n", talk_shape_word(shape));
  if (shape == TalkShape::Ambient) {
    prefix += "Nearby speech may be unrelated. Keep it only when the user's words clearly make it part of the work.\n";
  }
  if (calendar_block) prefix += *calendar_block + "\n\n";
  if (!text::is_blank(typed)) {
    prefix += "TYPED NOTES FROM THE USER (high confidence — treat as ground truth):\n" + text::trim(typed) + "\n\n";
  }
  const std::string cleaned =
      rules::text_after_start_command(strip_thanks_if_developer(db, input->live_transcript));
  // Nothing was said that the model could organize: the session is read up to here.
  if (text::is_blank(cleaned)) return store::set_transcript_chars_organized(db, session_id, loaded_chars);
  const std::string organize_text = prefix + "TRANSCRIPT:\n" + cleaned;
  // Copies the prefix, so the prefix must be complete by now. Each window is sent with it in
  // front, and the later ones therefore carry the same context.
  const UnorganizedText unorganized(db, prefix, input->live_transcript, input->transcript_chars_organized);

  organizer::brain_work_event(app, "Writing summary", "");
  std::string progress_key = organizer::writing_summary_key();

  auto catalog = note_catalog(db, cleaned);
  if (!catalog.ok()) return std::move(catalog).take_error();
  auto modes = store::get_organizer_modes(db);
  if (!modes.ok()) return std::move(modes).take_error();
  // Only the error matters here: with no engine to run on, the pass ends before the prompt is
  // built.
  if (auto engine = engines::resolve_organize_engine(); !engine.ok()) return std::move(engine).take_error();
  std::vector<records::ProjectRow> projects;

  organizer::OrganizerPromptInput in;
  in.organize_text = organize_text;
  in.prior_summary = input->summary;
  in.prior_actions_json = input->action_items_json;
  in.prior_mind_map_json = input->mind_map_json;
  in.catalog = std::move(*catalog);
  in.modes_block = rules::active_modes_text(*modes);
  // This call also fills `projects`, which Filing reads later, so it has to come before the
  // filing.
  in.projects_block = projects_block(db, projects);
  in.lenses_block = rules::available_lenses_text(*modes);
  in.drop_fillers = store::read_flag_setting(db, "session_drop_fillers", true).value_or(true);

  auto result = organizer::organize_transcript_window(in, app, progress_key, unorganized.fresh());
  if (!result.ok()) return std::move(result).take_error();
  // A pass that took only the beginning of a long unorganized text marks the session read up
  // to there; the organize worker goes on from there.
  std::int64_t organized_chars = loaded_chars;
  std::string window_text = organize_text;
  if (result->fresh_chars_taken) {
    // The text given to the model and this offset both go through window_end, so the same count
    // ends at the same character. With a start of 4000 and 2960 taken, the session is read up to
    // 6960.
    const std::size_t taken = unorganized.window_end(*result->fresh_chars_taken);
    organized_chars = unorganized.start() + static_cast<std::int64_t>(taken);
    window_text = unorganized.organize_text(taken);
    log::get("pipeline")->info("session {}: this pass organized characters {} to {} of {}", session_id,
                               unorganized.start(), organized_chars, loaded_chars);
  }

  std::vector<organizer::TopicNote> topics = result->topic_notes;
  // When the model names no topics, they are made from the session's own result, using the window
  // the model really saw.
  if (topics.empty()) topics = session_topic_notes(*result, window_text);
  const records::MindMap stored_map = records::parse_mind_map_json(input->mind_map_json).value_or(records::MindMap{});
  // Merged with the stored map, because this pass may have seen only a later window and its map
  // alone would lose the earlier topics.
  const records::MindMap session_map = rules::merge_mind_maps(stored_map, result->mind_map);

  const std::string created_at = timefmt::now_rfc3339();
  Filing filing{db, app, session_id, window_text, created_at, projects, 0, {}};
  filing.total = static_cast<std::uint32_t>(fileable_topic_count(topics));
  for (const auto& topic : topics) {
    if (skipped(topic)) continue;
    // No transaction spans the loop, so topics filed before a failure stay in their notes, and the
    // repeated pass can meet them again through filing_target.
    if (auto st = filing.file(topic); !st.ok()) return st;
  }

  // The session is marked as read up to here only once every topic is filed, so a pass that
  // fails on the way is made again over the same window.
  if (auto st = store::save_session_organize_result(db, session_id, result->title, result->summary,
                                                    result->categories, result->action_items, session_map,
                                                    organized_chars);
      !st.ok()) {
    return st;
  }
  stamp_transcript_activity();

  auto log = log::get("pipeline");
  // The notes and the read mark are stored by now, so from here on a failure is logged and does
  // not fail the pass.
  count_project_suggestions(db, topics);
  if (auto st = taskstore::dedupe_session_actions(db, session_id); !st.ok()) {
    log->warn("session task collapse failed for {}: {}", session_id, st.error());
  }
  if (auto st = taskstore::refresh_session_actions(db, session_id); !st.ok()) {
    log->warn("session task rebuild failed for {}: {}", session_id, st.error());
  }
  log->info("organized session {}: saved {} note(s)", session_id, filing.saved.size());

  // Read again instead of reusing the earlier value, so an event picked while the model was
  // working is the one stamped on the notes.
  if (auto cal = store::get_session_calendar_json(db, session_id); cal.ok() && !text::is_blank(*cal)) {
    for (const auto& id : filing.saved) {
      if (auto st = store::set_note_calendar_json(db, id, *cal); !st.ok()) {
        log->warn("calendar stamp for note {} failed: {}", id, st.error());
      }
      // Inside the calendar branch, so only a session with an event pushes its notes from here. A
      // failed stamp does not hold the push back.
      integrations::push_note_to_notes_door(db, id);
    }
  }
  // Sent after all the writes above, so a listener that reloads on them finds the finished state.
  app.emit("session-updated", session_id);
  app.emit("notes-updated", true);
  return {};
}

}  // namespace vorda::pipeline
