/*
 * Checks the JSON arguments of the MCP tools and turns them into typed parameter structs, and
 * describes the same arguments as JSON Schema. Both directions run on one table per record, a
 * static RecordSpec listing key, alias, kind and description of each field. read_record matches an
 * object's members against the table and fills one FieldValue per field, in table order; the typed
 * readers then pick the values by index. The order of a table's rows and the indexes in its reader
 * must therefore change together. Schemas are built from the same tables and kept for the life of
 * the process, found by the table's address.
 */
#include "mcp/params.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "json/record.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

constexpr const char* kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// Wanted-value names of the integer kinds in type and range errors.
constexpr const char* kUsizeName = "usize";
constexpr const char* kU64Name = "u64";
constexpr const char* kI64Name = "i64";

// For a value of the wrong JSON kind, such as a text where a number is wanted.
std::string invalid_type(const json& v, std::string_view expected) {
  return vorda::json::invalid_type_message(v, expected);
}

// For a value of the right kind outside the allowed range, such as -5 for an unsigned field.
std::string invalid_value(const json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(v), expected);
}

// Reads one member's value by its field kind into `out`; returns an error message on failure.
std::optional<std::string> read_value(FieldKind kind, const json& v, FieldValue& out) {
  // Each kind stores into just one member of `out`; the others stay unset. When a value is
  // refused, nothing is stored.
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::TextDefaultEmpty:
    case FieldKind::OptText:
      if (v.is_string()) {
        out.text = v.get<std::string>();
        return std::nullopt;
      }
      // Null stands for "not given" with OptText only. TextDefaultEmpty may be left out of the
      // object, but an explicit null is a type error.
      if (v.is_null() && kind == FieldKind::OptText) return std::nullopt;
      return invalid_type(v, "a string");
    case FieldKind::Bool:
      if (v.is_boolean()) {
        out.flag = v.get<bool>();
        return std::nullopt;
      }
      return invalid_type(v, "a boolean");
    case FieldKind::TextList:
    case FieldKind::OptTextList: {
      // Null leaves the list unset, which stays distinguishable from an empty list given as [].
      if (v.is_null() && kind == FieldKind::OptTextList) return std::nullopt;
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // Collected aside, so that a bad element in the middle does not leave half a list in `out`.
      // The error describes that element, not the whole list.
      std::vector<std::string> items;
      items.reserve(v.size());
      for (const auto& e : v) {
        if (!e.is_string()) return invalid_type(e, "a string");
        items.push_back(e.get<std::string>());
      }
      out.list = std::move(items);
      return std::nullopt;
    }
    case FieldKind::OptUsize:
    case FieldKind::OptU64: {
      const char* name = kind == FieldKind::OptUsize ? kUsizeName : kU64Name;
      if (v.is_null()) return std::nullopt;
      // Integers parsed from text are unsigned when they are not negative, but a value built in
      // code from a signed integer is not, hence the second test. A number with a fraction part,
      // even 3.0, is not an integer and ends as a type error.
      if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        out.unsigned_value = v.get<std::uint64_t>();
        return std::nullopt;
      }
      if (v.is_number_integer()) return invalid_value(v, name);  // negative
      return invalid_type(v, name);
    }
    case FieldKind::OptI64: {
      if (v.is_null()) return std::nullopt;
      // Must come before the signed test: is_number_integer is true for unsigned values as well,
      // and reading a large one as signed would give a wrong number.
      if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // 9223372036854775807 is still accepted, 9223372036854775808 is refused.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return invalid_value(v, kI64Name);
        out.signed_value = static_cast<std::int64_t>(u);
        return std::nullopt;
      }
      if (v.is_number_integer()) {
        out.signed_value = v.get<std::int64_t>();
        return std::nullopt;
      }
      return invalid_type(v, kI64Name);
    }
  }
  // Reached only with a value that is none of the enumerators, as every case above returns.
  return std::string("unknown field kind");
}

// The one rule for what must be present, used by the reader and by the schema, so the two cannot
// disagree. TextDefaultEmpty is not among the required kinds because a missing value is filled in.
bool required(FieldKind k) { return k == FieldKind::Text || k == FieldKind::Bool || k == FieldKind::TextList; }

json field_schema(const FieldSpec& f) {
  json s = json::object();
  // Kinds that differ only in being optional share a case here; the difference is added after the
  // switch.
  switch (f.kind) {
    case FieldKind::Text:
    case FieldKind::TextDefaultEmpty:
    case FieldKind::OptText:
      s["type"] = "string";
      break;
    case FieldKind::Bool:
      s["type"] = "boolean";
      break;
    case FieldKind::TextList:
    case FieldKind::OptTextList:
      s["type"] = "array";
      s["items"] = json{{"type", "string"}};
      break;
    case FieldKind::OptUsize:
      s["type"] = "integer";
      s["format"] = "uint";
      s["minimum"] = 0;
      break;
    case FieldKind::OptU64:
      s["type"] = "integer";
      s["format"] = "uint64";
      s["minimum"] = 0;
      break;
    case FieldKind::OptI64:
      s["type"] = "integer";
      s["format"] = "int64";
      break;
  }
  s["description"] = std::string(f.description);
  // Mirrors what read_value accepts: the text with an empty default is not marked nullable, since
  // null is refused there, while the optional kinds take null and have it as their default.
  if (f.kind == FieldKind::TextDefaultEmpty) {
    s["default"] = "";
  } else if (!required(f.kind)) {
    s["default"] = nullptr;
    s["nullable"] = true;
  }
  return s;
}

// ---- field accessors for the typed readers ----
std::string text_of(FieldValue& v) { return v.text ? std::move(*v.text) : std::string(); }
// These accessors move the content out, so each field can be read once only. An absent value stays
// absent, which lets a tool tell "not given" from "empty".
std::optional<std::string> opt_text(FieldValue& v) { return std::move(v.text); }
std::optional<std::vector<std::string>> opt_list(FieldValue& v) { return std::move(v.list); }
std::vector<std::string> list_of(FieldValue& v) { return v.list ? std::move(*v.list) : std::vector<std::string>{}; }
// The fallback to false is not reached for a Bool field after read_record has succeeded, because
// that kind is required and refuses anything but a boolean.
bool flag_of(const FieldValue& v) { return v.flag.value_or(false); }

}  // namespace

std::string describe_json_value(const json& v) { return vorda::json::describe(v); }

Result<std::vector<FieldValue>> read_record(const RecordSpec& spec, const json& args) {
  // One slot per field of the table, in the same order, whatever the order of the members in the
  // arguments.
  std::vector<FieldValue> values(spec.fields.size());
  // Null counts as an object without members, so a record with no required field accepts it and
  // the others report their first missing field. An array or a plain value is an error.
  if (!args.is_null() && !args.is_object()) return err(invalid_type(args, fmt::format("struct {}", spec.name)));
  if (args.is_object()) {
    // The object's members come in ascending byte order of their keys.
    for (const auto& [key, value] : args.items()) {
      // The number of fields serves as "not found", being one past the last valid index.
      std::size_t idx = spec.fields.size();
      for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        const auto& f = spec.fields[i];
        // The test for an empty alias is needed: without it a member whose key is the empty string
        // would match the first field that has no alias.
        if (key == f.key || (!f.alias.empty() && key == f.alias)) {
          idx = i;
          break;
        }
      }
      if (idx == spec.fields.size()) continue;  // unknown key: skipped with its value
      FieldValue& fv = values[idx];
      // An object holds each key once, so this happens when a field arrives under both its key and
      // its alias: {"kelpwiseProjectId": 1, "kelpwise_project_id": 2} gives "duplicate field
      // `kelpwise_project_id`".
      if (fv.given) return err(fmt::format("duplicate field `{}`", spec.fields[idx].key));
      // Set before the value is read and also for null, so a null under one name and a number
      // under the other are duplicates too.
      fv.given = true;
      if (auto e = read_value(spec.fields[idx].kind, value, fv)) return err(std::move(*e));
    }
  }
  // Runs after all members have been read, so a value of the wrong type is reported ahead of a
  // missing field. Among several missing ones the first in table order is named.
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const auto& f = spec.fields[i];
    if (required(f.kind) && !values[i].given) return err(fmt::format("missing field `{}`", f.key));
    // After this a TextDefaultEmpty field has a text in every successful result, even when the
    // arguments were null.
    if (f.kind == FieldKind::TextDefaultEmpty && !values[i].text) values[i].text = std::string();
  }
  return values;
}

json build_record_schema(const RecordSpec& spec) {
  json root = json::object();
  root["type"] = "object";
  json properties = json::object();
  json req = json::array();
  for (const auto& f : spec.fields) {
    // Only the key is published. An alias is accepted by the reader but does not appear in the
    // schema.
    properties[std::string(f.key)] = field_schema(f);
    if (required(f.kind)) req.push_back(std::string(f.key));
  }
  // Empty "properties" and "required" are left out rather than written as {} and []. The
  // properties come out sorted by key, as nlohmann's default object sorts them, while "required"
  // keeps the table's order.
  if (!spec.fields.empty()) root["properties"] = std::move(properties);
  if (!req.empty()) root["required"] = std::move(req);
  root["title"] = std::string(spec.name);
  root["$schema"] = kSchemaDialect;
  return root;
}

const json& record_schema(const RecordSpec& spec) {
  // Built the first time a record is asked for; records are static, so their
  // address identifies them. Node-based map: references stay valid.
  static std::mutex mu;
  // Entries are neither changed nor removed once stored, so the returned reference can be used
  // after the lock is released.
  static std::map<const RecordSpec*, json> cache;
  // Held while a schema is built as well, so two threads asking at the same moment do not both
  // build it.
  std::lock_guard lock(mu);
  auto it = cache.find(&spec);
  if (it == cache.end()) it = cache.emplace(&spec, build_record_schema(spec)).first;
  return it->second;
}

// ---- record specifications ----

#define VORDA_RECORD(fn, ...)          \
  const RecordSpec& fn() {             \
    static const RecordSpec s{__VA_ARGS__}; \
    return s;                          \
  }

using K = FieldKind;

// Each row gives key, alias, kind and description, with an empty alias for none. A row inserted in
// the middle shifts the indexes that search_params_from_args uses. The descriptions go into the
// schema, so a default named in them, like 10 for the limit, is text for the client and is not
// applied on reading.
VORDA_RECORD(search_params_spec, "SearchParams",
             {{"query", "", K::TextDefaultEmpty,
               "What to look for (keywords or a natural-language description).\nOmit with `job` or "
               "`kelpwise_project_id` to list notes for a job."},
              {"limit", "", K::OptUsize, "Max results (default 10)."},
              {"brain", "", K::OptText,
               "Brain to search: \"notes\" (voice notes), a repo brain id like\n\"repo::my-app\", or omitted to "
               "search across ALL brains."},
              {"project", "", K::OptText,
               "Only return notes belonging to this project (id like \"proj::kelpwise\",\nor a project name/alias). "
               "Applies to the \"notes\" brain."},
              {"job", "", K::OptText, "Street address or job title (e.g. \"14 Birchmoor Lane\")."},
              {"kelpwise_project_id", "kelpwiseProjectId", K::OptI64,
               "KelpWise project id when the note was filed under a picked booking."}})

VORDA_RECORD(get_note_params_spec, "GetNoteParams", {{"id", "", K::Text, "Note id, e.g. \"topic::project-kickoff\"."}})

VORDA_RECORD(get_audio_params_spec, "GetAudioParams",
             {{"id", "", K::Text, "Note id whose recording should be read."},
              {"part", "", K::OptUsize, "Zero-based recording part (default 0)."}})

VORDA_RECORD(export_note_params_spec, "ExportNoteParams",
             {{"id", "", K::Text, "Note id, e.g. \"topic::project-kickoff\"."},
              {"format", "", K::OptText,
               "\"markdown\" = readable note for people/email. \"agent\" = planning brief for another AI (default)."}})

VORDA_RECORD(draft_action_prompt_params_spec, "DraftActionPromptParams",
             {{"id", "", K::Text, "Note id the task came from."},
              {"action_text", "", K::Text, "The action item text to turn into an agent prompt."}})

VORDA_RECORD(recent_params_spec, "RecentParams",
             {{"limit", "", K::OptUsize, "Max notes to return (default 10)."},
              {"project", "", K::OptText, "Only return notes belonging to this project (id, name, or alias)."}})

VORDA_RECORD(live_context_params_spec, "LiveContextParams",
             {{"minutes", "", K::OptU64, "How many minutes back to look (default 10)."}})

VORDA_RECORD(open_actions_params_spec, "OpenActionsParams",
             {{"limit", "", K::OptUsize,
               "Max open actions to return in the list (default 50, max 200).\nThe total_open count is always the "
               "full number across vorda."},
              {"project", "", K::OptText, "Only actions filed under this project (id, name, or alias)."}})

VORDA_RECORD(graph_params_spec, "GraphParams",
             {{"note_id", "", K::OptText, "If set, only return links touching this note id."},
              {"query", "", K::OptText, "If set, only return links between notes matching this search."},
              {"brain", "", K::OptText,
               "Which brain's graph to return (default \"notes\"). Repo brains use ids\nlike \"repo::my-app\" and "
               "return file/dir nodes with contains/imports links."}})

VORDA_RECORD(connect_brain_params_spec, "ConnectBrainParams",
             {{"name", "", K::Text, "Display name for the new brain, e.g. \"vorda Code\"."},
              {"path", "", K::Text, "Absolute path of the code repo/folder to index."}})

VORDA_RECORD(complete_action_params_spec, "CompleteActionParams",
             {{"note_id", "", K::Text, "Note id the action belongs to, from vorda_open_actions."},
              {"text", "", K::Text, "The action text, exactly as listed (matching is trim/lowercase)."}})

VORDA_RECORD(save_note_params_spec, "SaveNoteParams",
             {{"title", "", K::Text, "Short note title."},
              {"summary", "", K::Text, "Note body / summary text."},
              {"tags", "", K::OptTextList, "Optional lowercase tags."},
              {"project", "", K::OptText, "Optional project to file the note under (id, name, or alias)."}})

VORDA_RECORD(ask_params_spec, "AskParams",
             {{"question", "", K::Text, "Natural-language question about the user's notes."}})

VORDA_RECORD(update_note_tags_params_spec, "UpdateNoteTagsParams",
             {{"id", "", K::Text, "Note id to update."},
              {"tags", "", K::TextList, "Replacement tag list (lowercase). Pass [] to clear tags."}})

VORDA_RECORD(set_note_pinned_params_spec, "SetNotePinnedParams",
             {{"id", "", K::Text, "Note id to pin or unpin."}, {"pinned", "", K::Bool, "true = pin, false = unpin."}})

VORDA_RECORD(trash_note_params_spec, "TrashNoteParams",
             {{"id", "", K::Text, "Note id to soft-trash or restore."},
              {"trashed", "", K::Bool, "true = move to trash, false = restore from trash."}})

VORDA_RECORD(action_status_params_spec, "ActionStatusParams",
             {{"note_id", "", K::Text, "Note id the action belongs to."},
              {"text", "", K::Text, "Action text exactly as listed."},
              {"status", "", K::Text, "Board column id (todo, doing, done, or a custom stage)."}})

VORDA_RECORD(dismiss_action_params_spec, "DismissActionParams",
             {{"note_id", "", K::Text, "Note id the action belongs to."},
              {"text", "", K::Text, "Action text exactly as listed."}})

VORDA_RECORD(add_project_params_spec, "AddProjectParams",
             {{"name", "", K::Text, "Display name for the new project."},
              {"aliases", "", K::OptTextList, "Optional aliases (name variants agents can file notes under)."}})

VORDA_RECORD(update_project_params_spec, "UpdateProjectParams",
             {{"id", "", K::Text, "Project id, e.g. \"proj::kelpwise\"."},
              {"name", "", K::Text, "New display name."},
              {"aliases", "", K::OptTextList, "Replacement aliases list."},
              {"brain_id", "", K::OptText,
               "Optional linked repo brain id (e.g. \"repo::kelpwise\"), or empty to clear."}})

VORDA_RECORD(remove_project_params_spec, "RemoveProjectParams",
             {{"id", "", K::Text, "Project id to delete (notes keep their content; project stamp is cleared)."}})

VORDA_RECORD(remove_brain_params_spec, "RemoveBrainParams",
             {{"id", "", K::Text, "Brain id to disconnect (not \"notes\")."}})

#undef VORDA_RECORD

std::vector<const RecordSpec*> all_record_specs() {
  // The pointers lead to function-local statics and stay valid until the process ends. The list is
  // kept by hand: a new record has to be added here as well as defined above.
  return {&search_params_spec(),        &get_note_params_spec(),         &get_audio_params_spec(),
          &export_note_params_spec(),   &draft_action_prompt_params_spec(), &recent_params_spec(),
          &live_context_params_spec(),  &open_actions_params_spec(),     &graph_params_spec(),
          &connect_brain_params_spec(), &complete_action_params_spec(),  &save_note_params_spec(),
          &ask_params_spec(),           &update_note_tags_params_spec(), &set_note_pinned_params_spec(),
          &trash_note_params_spec(),    &action_status_params_spec(),    &dismiss_action_params_spec(),
          &add_project_params_spec(),   &update_project_params_spec(),   &remove_project_params_spec(),
          &remove_brain_params_spec()};
}

// ---- typed readers ----

#define VORDA_READ(spec_fn)                 \
  auto r = read_record(spec_fn(), args);    \
  if (!r.ok()) return std::move(r).take_error(); \
  auto& f = r.value();

// VORDA_READ returns early with the error of read_record; otherwise it declares `r`, which owns
// the values, and `f`, a reference into it. The indexes 0 to 5 follow the rows of
// search_params_spec, and the braces need the same order as the members of SearchParams.
Result<SearchParams> search_params_from_args(const json& args) {
  VORDA_READ(search_params_spec)
  return SearchParams{text_of(f[0]), f[1].unsigned_value, opt_text(f[2]), opt_text(f[3]), opt_text(f[4]),
                      f[5].signed_value};
}
Result<GetNoteParams> get_note_params_from_args(const json& args) {
  VORDA_READ(get_note_params_spec)
  return GetNoteParams{text_of(f[0])};
}
// A part that was not given stays none; the zero mentioned in its description is not filled in
// here.
Result<GetAudioParams> get_audio_params_from_args(const json& args) {
  VORDA_READ(get_audio_params_spec)
  return GetAudioParams{text_of(f[0]), f[1].unsigned_value};
}
Result<ExportNoteParams> export_note_params_from_args(const json& args) {
  VORDA_READ(export_note_params_spec)
  return ExportNoteParams{text_of(f[0]), opt_text(f[1])};
}
// Both texts are required but may be empty: only their presence and type are checked.
Result<DraftActionPromptParams> draft_action_prompt_params_from_args(const json& args) {
  VORDA_READ(draft_action_prompt_params_spec)
  return DraftActionPromptParams{text_of(f[0]), text_of(f[1])};
}
Result<RecentParams> recent_params_from_args(const json& args) {
  VORDA_READ(recent_params_spec)
  return RecentParams{f[0].unsigned_value, opt_text(f[1])};
}
// Any value from 0 up to the largest unsigned 64-bit number gets through; negative ones have been
// refused by then.
Result<LiveContextParams> live_context_params_from_args(const json& args) {
  VORDA_READ(live_context_params_spec)
  return LiveContextParams{f[0].unsigned_value};
}
// The maximum of 200 in the field's description is not enforced at this step; a limit of 5000 is
// passed on as 5000.
Result<OpenActionsParams> open_actions_params_from_args(const json& args) {
  VORDA_READ(open_actions_params_spec)
  return OpenActionsParams{f[0].unsigned_value, opt_text(f[1])};
}
// All three fields are optional, so null or {} gives a GraphParams with nothing set.
Result<GraphParams> graph_params_from_args(const json& args) {
  VORDA_READ(graph_params_spec)
  return GraphParams{opt_text(f[0]), opt_text(f[1]), opt_text(f[2])};
}
Result<ConnectBrainParams> connect_brain_params_from_args(const json& args) {
  VORDA_READ(connect_brain_params_spec)
  return ConnectBrainParams{text_of(f[0]), text_of(f[1])};
}
// The text is handed on exactly as received, without trimming or lowering its case.
Result<CompleteActionParams> complete_action_params_from_args(const json& args) {
  VORDA_READ(complete_action_params_spec)
  return CompleteActionParams{text_of(f[0]), text_of(f[1])};
}
// Tags left out or null arrive as none, [] as an empty list.
Result<SaveNoteParams> save_note_params_from_args(const json& args) {
  VORDA_READ(save_note_params_spec)
  return SaveNoteParams{text_of(f[0]), text_of(f[1]), opt_list(f[2]), opt_text(f[3])};
}
Result<AskParams> ask_params_from_args(const json& args) {
  VORDA_READ(ask_params_spec)
  return AskParams{text_of(f[0])};
}
// Here the tags are required, unlike when a note is saved: leaving them out is an error, so a
// forgotten list cannot be mistaken for the [] that clears the tags.
Result<UpdateNoteTagsParams> update_note_tags_params_from_args(const json& args) {
  VORDA_READ(update_note_tags_params_spec)
  return UpdateNoteTagsParams{text_of(f[0]), list_of(f[1])};
}
// Leaving out `pinned` is an error and not a silent unpin, since Bool fields are required.
Result<SetNotePinnedParams> set_note_pinned_params_from_args(const json& args) {
  VORDA_READ(set_note_pinned_params_spec)
  return SetNotePinnedParams{text_of(f[0]), flag_of(f[1])};
}
Result<TrashNoteParams> trash_note_params_from_args(const json& args) {
  VORDA_READ(trash_note_params_spec)
  return TrashNoteParams{text_of(f[0]), flag_of(f[1])};
}
// The status is taken as any text; whether such a column exists is not examined here.
Result<ActionStatusParams> action_status_params_from_args(const json& args) {
  VORDA_READ(action_status_params_spec)
  return ActionStatusParams{text_of(f[0]), text_of(f[1]), text_of(f[2])};
}
Result<DismissActionParams> dismiss_action_params_from_args(const json& args) {
  VORDA_READ(dismiss_action_params_spec)
  return DismissActionParams{text_of(f[0]), text_of(f[1])};
}
Result<AddProjectParams> add_project_params_from_args(const json& args) {
  VORDA_READ(add_project_params_spec)
  return AddProjectParams{text_of(f[0]), opt_list(f[1])};
}
// For brain_id an empty text and a missing one stay apart: "" arrives as a present, empty value,
// while an omitted or null one arrives as none. The aliases likewise keep [] apart from none.
Result<UpdateProjectParams> update_project_params_from_args(const json& args) {
  VORDA_READ(update_project_params_spec)
  return UpdateProjectParams{text_of(f[0]), text_of(f[1]), opt_list(f[2]), opt_text(f[3])};
}
Result<RemoveProjectParams> remove_project_params_from_args(const json& args) {
  VORDA_READ(remove_project_params_spec)
  return RemoveProjectParams{text_of(f[0])};
}
// Checks presence and type only, so the id "notes" passes this reader like any other text.
Result<RemoveBrainParams> remove_brain_params_from_args(const json& args) {
  VORDA_READ(remove_brain_params_spec)
  return RemoveBrainParams{text_of(f[0])};
}

#undef VORDA_READ

}  // namespace vorda::mcp
