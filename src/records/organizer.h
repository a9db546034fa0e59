// What a language model answers in an organizer pass: one entry per topic note, read
// from the parsed answer only (never stored, never written).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.h"
#include "records/nested.h"
#include "util/result.h"

namespace vorda::records {

struct RelatedNoteJson {
  std::string note_id{};
  std::string relation{};
  bool operator==(const RelatedNoteJson&) const = default;
};

// The object form of an organizer action item.
struct ActionItemRich {
  std::string text{};
  std::string kind{};
  std::vector<std::string> checklist{};
  std::string evidence{};
  bool operator==(const ActionItemRich&) const = default;
};

// An action item as the model writes it: a bare string (plain) or the object form.
struct ActionItemJson {
  std::variant<std::string, ActionItemRich> form{};
  bool is_plain() const { return form.index() == 0; }
  bool is_rich() const { return form.index() == 1; }
  const std::string& plain() const { return std::get<0>(form); }
  const ActionItemRich& rich() const { return std::get<1>(form); }
  bool operator==(const ActionItemJson&) const = default;
};

struct TopicNoteJson {
  std::string id_hint{};
  std::string match_note_id{};
  std::string title{};
  std::string category{};
  std::string summary{};
  std::vector<ActionItemJson> action_items{};
  std::vector<std::string> tags{};
  std::string evidence{};
  std::optional<MindMapNode> mind_map{};
  std::int64_t mind_map_confidence = 0;
  std::vector<RelatedNoteJson> related_notes{};
  std::string project{};
  std::string project_suggestion{};
  std::string lens{};
  bool operator==(const TopicNoteJson&) const = default;
};

// JSON forms of these records (field tables in the matching .cpp).
const json::Record<RelatedNoteJson>& json_record(const RelatedNoteJson*);
const json::Record<ActionItemRich>& json_record(const ActionItemRich*);
const json::Record<TopicNoteJson>& json_record(const TopicNoteJson*);

// One organizer action item: a JSON string is the plain form; otherwise the object form is
// tried; when neither fits, "data did not match any variant of untagged enum ActionItemJson".
Result<ActionItemJson> decode_action_item(const nlohmann::json& value);

// The topics of an organizer answer: the elements of `topic_notes` that read, in order,
// leaving out those whose title, summary and id hint are all blank. A topic that fails
// to read is left out too, and logged with its reason.
std::vector<TopicNoteJson> topic_notes_from_answer(const nlohmann::json& answer);

}  // namespace vorda::records

namespace vorda::json {

// An organizer action item is either form: a string, or the object form. The first form
// that fits wins; when neither does, the read fails with one message of its own.
template <>
struct Codec<records::ActionItemJson> {
  static std::string expected() { return "untagged enum ActionItemJson"; }
  static bool read(TextReader& r, records::ActionItemJson& out);
  static bool read(const nlohmann::json& v, records::ActionItemJson& out, std::string& err);
  static void write(std::string& out, const records::ActionItemJson& v);
  static nlohmann::json to_value(const records::ActionItemJson& v);
};

}  // namespace vorda::json
