// View records: what the commands answer with. They are only ever written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "records/action_item.h"
#include "records/calendar_event.h"
#include "records/nested.h"
#include "records/settings.h"
#include "util/result.h"

namespace vorda::records {

// Each member has an initial value, so a partly filled record is still fully defined. The
// defaulted operator== takes in a field added later by itself, but its JSON key must be added by
// hand in views.cpp.
struct NoteListItem {
  std::string id{};
  std::string title{};
  std::string created_at{};
  std::string status{};
  std::string summary_preview{};
  std::int64_t duration_secs = 0;
  std::string category{};
  std::string session_id{};
  bool pinned = false;
  bool trashed = false;
  std::vector<std::string> tags{};
  std::int64_t mind_map_confidence = 0;
  std::string project_id{};
  std::string lens{};
  std::string status_message{};
  bool operator==(const NoteListItem&) const = default;
};

// Carries several whole transcripts, so copying one copies all that text;
// session_detail_or_null_to_json takes it by reference.
struct SessionDetail {
  std::string id{};
  std::string started_at{};
  std::string status{};
  std::string title{};
  std::string live_transcript{};
  std::string summary{};
  std::vector<std::string> categories{};
  // Not the ActionItemJson of an organizer answer, which may be a bare string or an object.
  std::vector<ActionItem> action_items{};
  std::vector<MindMapNode> mind_map{};
  // The chunk counters are signed and independent: the record enforces neither a lower limit nor a
  // fixed total of pending and done.
  std::int64_t chunks_pending = 0;
  std::int64_t chunks_done = 0;
  std::int64_t duration_secs = 0;
  std::string scratch_pad{};
  std::optional<CalendarEvent> calendar{};  // null when absent
  std::string transcribe_engine{};
  std::string windows_transcript{};
  std::string whisper_transcript{};
  std::string whisper_you{};
  std::string whisper_them{};
  std::string organize_error{};
  std::int64_t organize_fails = 0;
  // A member of its own, not worked out from organize_fails, so code that changes one must decide
  // about the other.
  bool organize_gave_up = false;
  bool operator==(const SessionDetail&) const = default;
};

// The member order is not that of SessionDetail: duration_secs stands before the chunk counters
// here and after them there. Since all are integers, a positional initializer copied from one to
// the other would compile and mix them up.
struct SessionListItem {
  std::string id{};
  std::string started_at{};
  std::string status{};
  std::string title{};
  std::string summary_preview{};
  std::int64_t duration_secs = 0;
  std::int64_t note_count = 0;
  std::int64_t chunks_pending = 0;
  std::int64_t chunks_done = 0;
  // A plain string has no absent state, so a session without an event looks like one whose event
  // has no title; SessionDetail::calendar can tell them apart.
  std::string calendar_title{};
  std::string note_title{};
  std::string transcript_preview{};
  std::string organize_error{};
  std::int64_t organize_fails = 0;
  bool organize_gave_up = false;
  bool operator==(const SessionListItem&) const = default;
};

struct ProjectRow {
  std::string id{};
  std::string name{};
  std::vector<std::string> aliases{};
  std::string color{};
  // An absent value and an empty string are different here, and operator== keeps them apart.
  std::optional<std::string> brainId{};  // null when absent
  std::int64_t noteCount = 0;
  std::string scope{};                   // "mine" or "team"
  bool operator==(const ProjectRow&) const = default;
};

struct BoardTask {
  std::string kind{};
  std::string noteId{};
  std::string noteTitle{};
  std::string projectId{};
  std::string text{};
  // Nothing in the record keeps done and status in step; whoever fills it sets both.
  bool done = false;
  std::string status{};
  std::string taskPack{};  // left out when empty
  std::string owner{};     // left out when empty
  bool operator==(const BoardTask&) const = default;
};

struct DictationEntry {
  std::string id{};
  std::string typed{};
  std::string heard{};
  std::string app{};
  std::string createdAt{};
  bool operator==(const DictationEntry&) const = default;
};

// Where dictated text will land: the foreground window's title and program (both empty
// when the window looks like a banking, payment or password screen).
struct DictationContext {
  std::string windowTitle{};
  std::string app{};
  std::string nearby{};
  bool sensitive = false;
  bool operator==(const DictationContext&) const = default;
};

struct NoteRef {
  std::string id{};
  std::string title{};
  bool operator==(const NoteRef&) const = default;
};

// ---- settings and answer views ----

struct AskAnswer {
  std::string answer{};
  std::vector<NoteRef> citations{};
  bool operator==(const AskAnswer&) const = default;
};

// Starts as a failure: ok stays false until it is set, so a forgotten assignment does not report
// success.
struct OkMessage {
  bool ok = false;
  std::string message{};
  bool operator==(const OkMessage&) const = default;
};

struct DictationSettings {
  bool enabled = false;
  bool screenContext = false;
  std::string shortcut{};
  std::string triggerMode{};
  std::string hudMark{};
  std::string hudPlace{};
  std::string historyKeep{};
  // Each rule starts enabled, while the enabled flag of this struct starts false.
  std::vector<ThinkRule> thinkRules{};
  bool operator==(const DictationSettings&) const = default;
};

struct EngineSettings {
  std::string engine{};
  std::string baseUrl{};
  std::string model{};
  bool hasKey = false;
  std::string keyHint{};
  // Left untouched, the jobs have empty sources, which job_source_kind takes for Unknown. The
  // "cloud" choice comes only from filling this with default_think_jobs or a stored setting.
  ThinkJobs jobs{};
  bool operator==(const EngineSettings&) const = default;
};

struct TranscribeSettings {
  std::string engine{};
  bool windowsBackup = false;
  bool whisperReady = false;
  bool operator==(const TranscribeSettings&) const = default;
};

struct DictionaryView {
  // The same from/to record that DictFile uses for its replacements and phrases.
  std::vector<Pair> corrections{};
  std::vector<std::string> names{};
  std::vector<std::string> hearing{};
  bool operator==(const DictionaryView&) const = default;
};

// ---- command result views ----

struct OrganizerMode {
  std::string id{};
  std::string label{};
  std::string description{};
  bool enabled = false;
  bool operator==(const OrganizerMode&) const = default;
};

struct CatalogFile {
  std::string path{};
  std::string kind{};
  std::string mtime{};
  // Unsigned, so -1 cannot mark an unknown size: assigning it would store 18446744073709551615.
  std::uint64_t size = 0;
  std::string brain{};
  bool operator==(const CatalogFile&) const = default;
};

struct FileCatalog {
  std::string machine_id{};
  std::string machine_name{};
  // CatalogFile has to be defined above this struct, because the vector's initializer and the
  // comparison need the complete type.
  std::vector<CatalogFile> files{};
  bool operator==(const FileCatalog&) const = default;
};

struct ChoiceQuestion {
  std::string prompt{};
  std::vector<std::string> choices{};
  bool operator==(const ChoiceQuestion&) const = default;
};

struct CatchupPrompt {
  // WorkOrder has a thin flag too; the two are separate and are not copied across here.
  bool thin = false;
  std::vector<ChoiceQuestion> questions{};
  std::vector<CatchupAnswer> saved{};
  bool operator==(const CatchupPrompt&) const = default;
};

struct WorkOrder {
  std::string title{};
  std::string action{};
  std::string prompt{};
  std::optional<std::string> project_name{};  // null when there is none
  std::string why{};
  std::vector<std::string> quotes{};
  bool thin = false;
  // Has the element type of CatchupPrompt::saved, so saved answers can be assigned without
  // conversion.
  std::vector<CatchupAnswer> brief{};
  std::string focus{};
  std::string freedom{};
  bool operator==(const WorkOrder&) const = default;
};

struct NoteExport {
  std::string kind{};
  std::string title{};
  std::string filename{};
  std::string subject{};
  std::string markdown{};
  bool operator==(const NoteExport&) const = default;
};

struct NotePack {
  std::string title{};
  std::string folder_name{};
  std::string path{};
  std::vector<std::string> files{};
  std::string subject{};
  std::string email_body{};
  // A separate number, not the size of files; adding a file does not change it.
  std::uint64_t audio_count = 0;
  bool operator==(const NotePack&) const = default;
};

struct PackFile {
  std::string path{};
  std::string text{};
  bool operator==(const PackFile&) const = default;
};

struct NotePackManifest {
  std::string title{};
  std::string folder_name{};
  std::string zip_name{};
  std::string subject{};
  std::string email_body{};
  std::vector<PackFile> files{};
  std::vector<std::string> audio_paths{};
  bool operator==(const NotePackManifest&) const = default;
};

struct SignalRow {
  std::string id{};
  std::string kind{};
  std::string title{};
  std::string detail{};
  // A signal may name several notes or none, so code must not assume a first element.
  std::vector<std::string> noteIds{};
  std::optional<std::string> survivorId{};  // left out when absent
  std::optional<std::string> actionText{};  // left out when absent
  std::optional<std::string> sessionId{};   // left out when absent
  bool operator==(const SignalRow&) const = default;
};

// JSON forms of these records (field tables in the matching .cpp).
const json::Record<NoteListItem>& json_record(const NoteListItem*);
// The overloads differ only in pointer type, and their definitions do not read the pointer, so a
// null pointer of the right type is enough to get a table. A new view needs its struct, a
// declaration here and a table in views.cpp; if the table is left out, code that uses the overload
// compiles but does not link.
const json::Record<SessionDetail>& json_record(const SessionDetail*);
const json::Record<SessionListItem>& json_record(const SessionListItem*);
const json::Record<ProjectRow>& json_record(const ProjectRow*);
const json::Record<BoardTask>& json_record(const BoardTask*);
const json::Record<DictationEntry>& json_record(const DictationEntry*);
const json::Record<DictationContext>& json_record(const DictationContext*);
const json::Record<NoteRef>& json_record(const NoteRef*);
const json::Record<AskAnswer>& json_record(const AskAnswer*);
const json::Record<OkMessage>& json_record(const OkMessage*);
const json::Record<DictationSettings>& json_record(const DictationSettings*);
const json::Record<EngineSettings>& json_record(const EngineSettings*);
const json::Record<TranscribeSettings>& json_record(const TranscribeSettings*);
const json::Record<DictionaryView>& json_record(const DictionaryView*);
const json::Record<OrganizerMode>& json_record(const OrganizerMode*);
const json::Record<CatalogFile>& json_record(const CatalogFile*);
const json::Record<FileCatalog>& json_record(const FileCatalog*);
const json::Record<ChoiceQuestion>& json_record(const ChoiceQuestion*);
const json::Record<CatchupPrompt>& json_record(const CatchupPrompt*);
const json::Record<WorkOrder>& json_record(const WorkOrder*);
const json::Record<NoteExport>& json_record(const NoteExport*);
const json::Record<NotePack>& json_record(const NotePack*);
const json::Record<PackFile>& json_record(const PackFile*);
const json::Record<NotePackManifest>& json_record(const NotePackManifest*);
const json::Record<SignalRow>& json_record(const SignalRow*);

// The answer of `get_live_session`: the session, or null when none is live.
std::string session_detail_or_null_to_json(const std::optional<SessionDetail>& session);

}  // namespace vorda::records
