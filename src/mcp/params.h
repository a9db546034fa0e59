// The parameter records of the MCP tools: one record per argument layout, each with its
// published JSON Schema and its strict reader. Reading is strict as to types and lenient
// as to keys: unknown keys are skipped, an absent or null optional member is "not given".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorda::mcp {

// The kinds of field a record can hold; each kind fixes its reading rules and its schema.
enum class FieldKind {
  Text,              // required JSON string
  TextDefaultEmpty,  // JSON string; absent gives ""; null is a type error
  OptText,           // JSON string or null/absent
  Bool,              // required true/false
  TextList,          // required array of strings
  OptTextList,       // array of strings or null/absent
  OptUsize,          // unsigned word, or null/absent
  OptU64,            // unsigned 64-bit, or null/absent
  OptI64,            // signed 64-bit, or null/absent
};

struct FieldSpec {
  std::string_view key;
  std::string_view alias;  // a second key naming the same field, or empty
  FieldKind kind;
  std::string_view description;
};

struct RecordSpec {
  std::string_view name;
  std::vector<FieldSpec> fields;
};

// The value a reader found for one field: nothing, a text, a flag, a list, or a number.
struct FieldValue {
  bool given = false;
  std::optional<std::string> text;
  std::optional<bool> flag;
  std::optional<std::vector<std::string>> list;
  std::optional<std::uint64_t> unsigned_value;
  std::optional<std::int64_t> signed_value;
};

// Reads `args` (absent/null = the empty object, else a JSON object) by the record's rules.
// The error is the reader's own message ("missing field `id`", "invalid type: ...").
Result<std::vector<FieldValue>> read_record(const RecordSpec& spec, const nlohmann::json& args);

// The record's input schema (built once per process and shared).
const nlohmann::json& record_schema(const RecordSpec& spec);
nlohmann::json build_record_schema(const RecordSpec& spec);

// Describes a received JSON value the way the reading messages do: "null",
// "boolean `true`", "integer `-1`", "floating point `10.0`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& v);

// ---- the records ----

struct SearchParams {
  std::string query;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> brain;
  std::optional<std::string> project;
  std::optional<std::string> job;
  std::optional<std::int64_t> kelpwise_project_id;
};
struct GetNoteParams {
  std::string id;
};
struct GetAudioParams {
  std::string id;
  std::optional<std::uint64_t> part;
};
struct ExportNoteParams {
  std::string id;
  std::optional<std::string> format;
};
struct DraftActionPromptParams {
  std::string id;
  std::string action_text;
};
struct RecentParams {
  std::optional<std::uint64_t> limit;
  std::optional<std::string> project;
};
struct LiveContextParams {
  std::optional<std::uint64_t> minutes;
};
struct OpenActionsParams {
  std::optional<std::uint64_t> limit;
  std::optional<std::string> project;
};
struct GraphParams {
  std::optional<std::string> note_id;
  std::optional<std::string> query;
  std::optional<std::string> brain;
};
struct ConnectBrainParams {
  std::string name;
  std::string path;
};
struct CompleteActionParams {
  std::string note_id;
  std::string text;
};
struct SaveNoteParams {
  std::string title;
  std::string summary;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> project;
};
struct AskParams {
  std::string question;
};
struct UpdateNoteTagsParams {
  std::string id;
  std::vector<std::string> tags;
};
struct SetNotePinnedParams {
  std::string id;
  bool pinned = false;
};
struct TrashNoteParams {
  std::string id;
  bool trashed = false;
};
struct ActionStatusParams {
  std::string note_id;
  std::string text;
  std::string status;
};
struct DismissActionParams {
  std::string note_id;
  std::string text;
};
struct AddProjectParams {
  std::string name;
  std::optional<std::vector<std::string>> aliases;
};
struct UpdateProjectParams {
  std::string id;
  std::string name;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::string> brain_id;
};
struct RemoveProjectParams {
  std::string id;
};
struct RemoveBrainParams {
  std::string id;
};

// Record specifications (names, keys, kinds, descriptions), one per record.
const RecordSpec& search_params_spec();
const RecordSpec& get_note_params_spec();
const RecordSpec& get_audio_params_spec();
const RecordSpec& export_note_params_spec();
const RecordSpec& draft_action_prompt_params_spec();
const RecordSpec& recent_params_spec();
const RecordSpec& live_context_params_spec();
const RecordSpec& open_actions_params_spec();
const RecordSpec& graph_params_spec();
const RecordSpec& connect_brain_params_spec();
const RecordSpec& complete_action_params_spec();
const RecordSpec& save_note_params_spec();
const RecordSpec& ask_params_spec();
const RecordSpec& update_note_tags_params_spec();
const RecordSpec& set_note_pinned_params_spec();
const RecordSpec& trash_note_params_spec();
const RecordSpec& action_status_params_spec();
const RecordSpec& dismiss_action_params_spec();
const RecordSpec& add_project_params_spec();
const RecordSpec& update_project_params_spec();
const RecordSpec& remove_project_params_spec();
const RecordSpec& remove_brain_params_spec();

// Every record specification, in the order above (22 records).
std::vector<const RecordSpec*> all_record_specs();

// Readers: the error is the reader's message, without the "failed to deserialize
// parameters: " prefix that the tool call adds.
Result<SearchParams> search_params_from_args(const nlohmann::json& args);
Result<GetNoteParams> get_note_params_from_args(const nlohmann::json& args);
Result<GetAudioParams> get_audio_params_from_args(const nlohmann::json& args);
Result<ExportNoteParams> export_note_params_from_args(const nlohmann::json& args);
Result<DraftActionPromptParams> draft_action_prompt_params_from_args(const nlohmann::json& args);
Result<RecentParams> recent_params_from_args(const nlohmann::json& args);
Result<LiveContextParams> live_context_params_from_args(const nlohmann::json& args);
Result<OpenActionsParams> open_actions_params_from_args(const nlohmann::json& args);
Result<GraphParams> graph_params_from_args(const nlohmann::json& args);
Result<ConnectBrainParams> connect_brain_params_from_args(const nlohmann::json& args);
Result<CompleteActionParams> complete_action_params_from_args(const nlohmann::json& args);
Result<SaveNoteParams> save_note_params_from_args(const nlohmann::json& args);
Result<AskParams> ask_params_from_args(const nlohmann::json& args);
Result<UpdateNoteTagsParams> update_note_tags_params_from_args(const nlohmann::json& args);
Result<SetNotePinnedParams> set_note_pinned_params_from_args(const nlohmann::json& args);
Result<TrashNoteParams> trash_note_params_from_args(const nlohmann::json& args);
Result<ActionStatusParams> action_status_params_from_args(const nlohmann::json& args);
Result<DismissActionParams> dismiss_action_params_from_args(const nlohmann::json& args);
Result<AddProjectParams> add_project_params_from_args(const nlohmann::json& args);
Result<UpdateProjectParams> update_project_params_from_args(const nlohmann::json& args);
Result<RemoveProjectParams> remove_project_params_from_args(const nlohmann::json& args);
Result<RemoveBrainParams> remove_brain_params_from_args(const nlohmann::json& args);

}  // namespace vorda::mcp
