/*
 * Maps each view record to the JSON keys its readers see, and writes a session or null as text.
 * Each json_record overload keeps a static table that pairs key strings with member pointers; its
 * pointer argument is unnamed and only selects the record type. The tables hold no record values,
 * so one table serves all records of its type. Records nested in a view, such as NoteRef in
 * AskAnswer, have their own tables, some of them in settings.cpp. Keys are written out as strings,
 * so renaming a member leaves the JSON unchanged, while editing a key changes what readers must
 * look for.
 */
#include "records/views.h"

namespace vorda::records {

// View records are only written; their tables fix the keys and the writing order. A field
// marked omit_empty is left out when empty (BoardTask) or absent (SignalRow).

const json::Record<NoteListItem>& json_record(const NoteListItem*) {
  using R = NoteListItem;
  // The alias R is local to each function, so &R::id means this record's member; a block copied
  // for another record must have its alias changed, or it would point at the wrong type. No field
  // is marked omit_empty here: a note without tags still carries the tags key, and an empty lens
  // or project_id is still written.
  static const json::Record<R> r{"NoteListItem",
                                 {
                                     json::field("id", &R::id),
                                     json::field("title", &R::title),
                                     json::field("created_at", &R::created_at),
                                     json::field("status", &R::status),
                                     json::field("summary_preview", &R::summary_preview),
                                     json::field("duration_secs", &R::duration_secs),
                                     json::field("category", &R::category),
                                     json::field("session_id", &R::session_id),
                                     json::field("pinned", &R::pinned),
                                     json::field("trashed", &R::trashed),
                                     json::field("tags", &R::tags),
                                     json::field("mind_map_confidence", &R::mind_map_confidence),
                                     json::field("project_id", &R::project_id),
                                     json::field("lens", &R::lens),
                                     json::field("status_message", &R::status_message),
                                 }};
  // The reference is to the static table, not to a temporary, so a caller may keep it. Without
  // static it would dangle as soon as the function returned.
  return r;
}

const json::Record<SessionDetail>& json_record(const SessionDetail*) {
  using R = SessionDetail;
  // The calendar field is not marked omit_empty: without an event the key is still there and holds
  // null, unlike the optional fields of SignalRow, whose keys vanish. The mind_map key is an array
  // of nodes here, where TopicNoteJson has a single optional node.
  static const json::Record<R> r{"SessionDetail",
                                 {
                                     json::field("id", &R::id),
                                     json::field("started_at", &R::started_at),
                                     json::field("status", &R::status),
                                     json::field("title", &R::title),
                                     json::field("live_transcript", &R::live_transcript),
                                     json::field("summary", &R::summary),
                                     json::field("categories", &R::categories),
                                     json::field("action_items", &R::action_items),
                                     json::field("mind_map", &R::mind_map),
                                     json::field("chunks_pending", &R::chunks_pending),
                                     json::field("chunks_done", &R::chunks_done),
                                     json::field("duration_secs", &R::duration_secs),
                                     json::field("scratch_pad", &R::scratch_pad),
                                     json::field("calendar", &R::calendar),
                                     json::field("transcribe_engine", &R::transcribe_engine),
                                     json::field("windows_transcript", &R::windows_transcript),
                                     json::field("whisper_transcript", &R::whisper_transcript),
                                     json::field("whisper_you", &R::whisper_you),
                                     json::field("whisper_them", &R::whisper_them),
                                     json::field("organize_error", &R::organize_error),
                                     json::field("organize_fails", &R::organize_fails),
                                     json::field("organize_gave_up", &R::organize_gave_up),
                                 }};
  return r;
}

const json::Record<SessionListItem>& json_record(const SessionListItem*) {
  using R = SessionListItem;
  // Several keys, such as status, chunks_pending and organize_gave_up, also stand in the
  // SessionDetail table. The strings are repeated, not shared, so a key renamed in one table must
  // be renamed in the other if readers are to treat both views alike. The calendar shows up only
  // as the string calendar_title, not as an event object.
  static const json::Record<R> r{"SessionListItem",
                                 {
                                     json::field("id", &R::id),
                                     json::field("started_at", &R::started_at),
                                     json::field("status", &R::status),
                                     json::field("title", &R::title),
                                     json::field("summary_preview", &R::summary_preview),
                                     json::field("duration_secs", &R::duration_secs),
                                     json::field("note_count", &R::note_count),
                                     json::field("chunks_pending", &R::chunks_pending),
                                     json::field("chunks_done", &R::chunks_done),
                                     json::field("calendar_title", &R::calendar_title),
                                     json::field("note_title", &R::note_title),
                                     json::field("transcript_preview", &R::transcript_preview),
                                     json::field("organize_error", &R::organize_error),
                                     json::field("organize_fails", &R::organize_fails),
                                     json::field("organize_gave_up", &R::organize_gave_up),
                                 }};
  return r;
}

const json::Record<ProjectRow>& json_record(const ProjectRow*) {
  using R = ProjectRow;
  // Keys of more than one word are camelCase here, so the counter is noteCount, while
  // SessionListItem writes its own as note_count. Readers need the exact spelling of each view.
  // The brainId key stays, holding null, when the project has none.
  static const json::Record<R> r{"ProjectRow",
                                 {
                                     json::field("id", &R::id),
                                     json::field("name", &R::name),
                                     json::field("aliases", &R::aliases),
                                     json::field("color", &R::color),
                                     json::field("brainId", &R::brainId),
                                     json::field("noteCount", &R::noteCount),
                                     json::field("scope", &R::scope),
                                 }};
  return r;
}

const json::Record<BoardTask>& json_record(const BoardTask*) {
  using R = BoardTask;
  // Only the last two keys can be missing. A task with an empty taskPack and the owner "me" is
  // written up to status, followed directly by owner. An empty status or projectId is still
  // written, so readers need a test for a missing key on taskPack and owner alone.
  static const json::Record<R> r{"BoardTask",
                                 {
                                     json::field("kind", &R::kind),
                                     json::field("noteId", &R::noteId),
                                     json::field("noteTitle", &R::noteTitle),
                                     json::field("projectId", &R::projectId),
                                     json::field("text", &R::text),
                                     json::field("done", &R::done),
                                     json::field("status", &R::status),
                                     json::field("taskPack", &R::taskPack, json::omit_empty),
                                     json::field("owner", &R::owner, json::omit_empty),
                                 }};
  return r;
}

const json::Record<DictationEntry>& json_record(const DictationEntry*) {
  using R = DictationEntry;
  // Both texts, typed and heard, are written even when they are equal; the table does not compare
  // them. The time key is createdAt, not the created_at of NoteListItem.
  static const json::Record<R> r{"DictationEntry",
                                 {
                                     json::field("id", &R::id),
                                     json::field("typed", &R::typed),
                                     json::field("heard", &R::heard),
                                     json::field("app", &R::app),
                                     json::field("createdAt", &R::createdAt),
                                 }};
  return r;
}

const json::Record<DictationContext>& json_record(const DictationContext*) {
  using R = DictationContext;
  // The table writes each member as it stands and does not consult sensitive. Blanking windowTitle
  // and app is therefore the job of the code that fills the record, and has to be done before the
  // record is written.
  static const json::Record<R> r{"DictationContext",
                                 {
                                     json::field("windowTitle", &R::windowTitle),
                                     json::field("app", &R::app),
                                     json::field("nearby", &R::nearby),
                                     json::field("sensitive", &R::sensitive),
                                 }};
  return r;
}

const json::Record<NoteRef>& json_record(const NoteRef*) {
  using R = NoteRef;
  // These two keys also shape the elements of AskAnswer::citations, so a change here shows inside
  // each written answer as well.
  static const json::Record<R> r{"NoteRef",
                                 {
                                     json::field("id", &R::id),
                                     json::field("title", &R::title),
                                 }};
  return r;
}

const json::Record<AskAnswer>& json_record(const AskAnswer*) {
  using R = AskAnswer;
  // An answer without sources still has the citations key, with an empty array, so a reader can
  // loop over it without testing for the key first.
  static const json::Record<R> r{"AskAnswer",
                                 {
                                     json::field("answer", &R::answer),
                                     json::field("citations", &R::citations),
                                 }};
  return r;
}

const json::Record<OkMessage>& json_record(const OkMessage*) {
  using R = OkMessage;
  // The message key is written for success and failure alike, and is an empty string if nothing
  // was set; readers should branch on ok, not on whether message is there.
  static const json::Record<R> r{"OkMessage",
                                 {
                                     json::field("ok", &R::ok),
                                     json::field("message", &R::message),
                                 }};
  return r;
}

const json::Record<DictationSettings>& json_record(const DictationSettings*) {
  using R = DictationSettings;
  // The elements of thinkRules are laid out by the ThinkRule table in settings.cpp, which also
  // serves the stored rules. A key changed there changes both the stored form and this view.
  static const json::Record<R> r{"DictationSettings",
                                 {
                                     json::field("enabled", &R::enabled),
                                     json::field("screenContext", &R::screenContext),
                                     json::field("shortcut", &R::shortcut),
                                     json::field("triggerMode", &R::triggerMode),
                                     json::field("hudMark", &R::hudMark),
                                     json::field("hudPlace", &R::hudPlace),
                                     json::field("historyKeep", &R::historyKeep),
                                     json::field("thinkRules", &R::thinkRules),
                                 }};
  return r;
}

const json::Record<EngineSettings>& json_record(const EngineSettings*) {
  using R = EngineSettings;
  // The record has no member for the key itself; readers get only hasKey and keyHint. The jobs
  // object is laid out by the ThinkJobs table, so the model for organizing is found at jobs,
  // organize, model, and is separate from the top-level model key.
  static const json::Record<R> r{"EngineSettings",
                                 {
                                     json::field("engine", &R::engine),
                                     json::field("baseUrl", &R::baseUrl),
                                     json::field("model", &R::model),
                                     json::field("hasKey", &R::hasKey),
                                     json::field("keyHint", &R::keyHint),
                                     json::field("jobs", &R::jobs),
                                 }};
  return r;
}

const json::Record<TranscribeSettings>& json_record(const TranscribeSettings*) {
  using R = TranscribeSettings;
  // The two flags are written whatever engine says; no key here depends on the value of another.
  static const json::Record<R> r{"TranscribeSettings",
                                 {
                                     json::field("engine", &R::engine),
                                     json::field("windowsBackup", &R::windowsBackup),
                                     json::field("whisperReady", &R::whisperReady),
                                 }};
  return r;
}

const json::Record<DictionaryView>& json_record(const DictionaryView*) {
  using R = DictionaryView;
  // The corrections array holds from/to objects through the Pair table, while names and hearing
  // hold plain strings. The keys differ from those of DictFile (vocabulary, replacements,
  // phrases), so this view and the stored dictionary file are not interchangeable.
  static const json::Record<R> r{"DictionaryView",
                                 {
                                     json::field("corrections", &R::corrections),
                                     json::field("names", &R::names),
                                     json::field("hearing", &R::hearing),
                                 }};
  return r;
}

const json::Record<OrganizerMode>& json_record(const OrganizerMode*) {
  using R = OrganizerMode;
  // The on/off state is part of each mode's own object, so a list of modes needs no second list to
  // show which are enabled.
  static const json::Record<R> r{"OrganizerMode",
                                 {
                                     json::field("id", &R::id),
                                     json::field("label", &R::label),
                                     json::field("description", &R::description),
                                     json::field("enabled", &R::enabled),
                                 }};
  return r;
}

const json::Record<CatalogFile>& json_record(const CatalogFile*) {
  using R = CatalogFile;
  // The mtime key comes from a string member and size from an integer one, so a reader cannot
  // treat the two alike.
  static const json::Record<R> r{"CatalogFile",
                                 {
                                     json::field("path", &R::path),
                                     json::field("kind", &R::kind),
                                     json::field("mtime", &R::mtime),
                                     json::field("size", &R::size),
                                     json::field("brain", &R::brain),
                                 }};
  return r;
}

const json::Record<FileCatalog>& json_record(const FileCatalog*) {
  using R = FileCatalog;
  // The machine is named once, above the files, and not on each entry. A CatalogFile taken out of
  // its catalog no longer says which machine it came from, so code that merges catalogs has to
  // carry machine_id along.
  static const json::Record<R> r{"FileCatalog",
                                 {
                                     json::field("machine_id", &R::machine_id),
                                     json::field("machine_name", &R::machine_name),
                                     json::field("files", &R::files),
                                 }};
  return r;
}

const json::Record<ChoiceQuestion>& json_record(const ChoiceQuestion*) {
  using R = ChoiceQuestion;
  // The choices are plain strings without ids, so a reader can refer to one only by its text or
  // its position; reordering the vector changes what a position means.
  static const json::Record<R> r{"ChoiceQuestion",
                                 {
                                     json::field("prompt", &R::prompt),
                                     json::field("choices", &R::choices),
                                 }};
  return r;
}

const json::Record<CatchupPrompt>& json_record(const CatchupPrompt*) {
  using R = CatchupPrompt;
  // Two arrays of different shapes: questions holds ChoiceQuestion objects, and saved holds
  // CatchupAnswer objects, the type WorkOrder carries as brief. Either may be empty, and its key
  // is still written.
  static const json::Record<R> r{"CatchupPrompt",
                                 {
                                     json::field("thin", &R::thin),
                                     json::field("questions", &R::questions),
                                     json::field("saved", &R::saved),
                                 }};
  return r;
}

const json::Record<WorkOrder>& json_record(const WorkOrder*) {
  using R = WorkOrder;
  // A work order without a project has project_name with null, not an empty string and not a
  // missing key. The arrays quotes and brief are written even when empty.
  static const json::Record<R> r{"WorkOrder",
                                 {
                                     json::field("title", &R::title),
                                     json::field("action", &R::action),
                                     json::field("prompt", &R::prompt),
                                     json::field("project_name", &R::project_name),
                                     json::field("why", &R::why),
                                     json::field("quotes", &R::quotes),
                                     json::field("thin", &R::thin),
                                     json::field("brief", &R::brief),
                                     json::field("focus", &R::focus),
                                     json::field("freedom", &R::freedom),
                                 }};
  return r;
}

const json::Record<NoteExport>& json_record(const NoteExport*) {
  using R = NoteExport;
  // The name and the content travel in one object. The table neither builds nor checks filename,
  // so it goes out just as the record was filled.
  static const json::Record<R> r{"NoteExport",
                                 {
                                     json::field("kind", &R::kind),
                                     json::field("title", &R::title),
                                     json::field("filename", &R::filename),
                                     json::field("subject", &R::subject),
                                     json::field("markdown", &R::markdown),
                                 }};
  return r;
}

const json::Record<NotePack>& json_record(const NotePack*) {
  using R = NotePack;
  // Here files is an array of strings, while NotePackManifest uses the same key for objects with
  // path and text. Audio appears only as the number audio_count, where the manifest lists
  // audio_paths. Readers that handle both views must not share code for these keys.
  static const json::Record<R> r{"NotePack",
                                 {
                                     json::field("title", &R::title),
                                     json::field("folder_name", &R::folder_name),
                                     json::field("path", &R::path),
                                     json::field("files", &R::files),
                                     json::field("subject", &R::subject),
                                     json::field("email_body", &R::email_body),
                                     json::field("audio_count", &R::audio_count),
                                 }};
  return r;
}

const json::Record<PackFile>& json_record(const PackFile*) {
  using R = PackFile;
  // Also the element of NotePackManifest::files. The text goes out whole inside the JSON, so a
  // manifest grows with the contents of its files.
  static const json::Record<R> r{"PackFile",
                                 {
                                     json::field("path", &R::path),
                                     json::field("text", &R::text),
                                 }};
  return r;
}

const json::Record<NotePackManifest>& json_record(const NotePackManifest*) {
  using R = NotePackManifest;
  // No count is written for the audio; a reader takes the length of audio_paths. The names
  // folder_name and zip_name are independent fields, and neither is derived from the other here,
  // so the code that fills them has to keep them matching.
  static const json::Record<R> r{"NotePackManifest",
                                 {
                                     json::field("title", &R::title),
                                     json::field("folder_name", &R::folder_name),
                                     json::field("zip_name", &R::zip_name),
                                     json::field("subject", &R::subject),
                                     json::field("email_body", &R::email_body),
                                     json::field("files", &R::files),
                                     json::field("audio_paths", &R::audio_paths),
                                 }};
  return r;
}

const json::Record<SignalRow>& json_record(const SignalRow*) {
  using R = SignalRow;
  // The three marked keys appear one by one as they are set: a row with only sessionId has the
  // keys from id to noteIds, then sessionId. Readers must test whether the key exists, not whether
  // it is null. The noteIds array may be empty but is not left out.
  static const json::Record<R> r{"SignalRow",
                                 {
                                     json::field("id", &R::id),
                                     json::field("kind", &R::kind),
                                     json::field("title", &R::title),
                                     json::field("detail", &R::detail),
                                     json::field("noteIds", &R::noteIds),
                                     json::field("survivorId", &R::survivorId, json::omit_empty),
                                     json::field("actionText", &R::actionText, json::omit_empty),
                                     json::field("sessionId", &R::sessionId, json::omit_empty),
                                 }};
  return r;
}

std::string session_detail_or_null_to_json(const std::optional<SessionDetail>& session) {
  // The optional is dereferenced only when it holds a session. Otherwise the result is the bare
  // JSON word null, without quotes and not an empty text, so both branches give text that a JSON
  // reader accepts.
  return session ? json::to_text(*session) : std::string("null");
}

}  // namespace vorda::records
