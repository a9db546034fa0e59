/*
 * Turns the organizer's JSON answer into topic notes, keeping what reads and dropping the rest one
 * topic at a time. Each topic is read through its field table, which leads to the codec at the end
 * for action items, since an item may be either a bare string or an object. That codec picks the
 * form by JSON type when reading and keeps the same form when writing.
 */
#include "records/organizer.h"

#include "util/log.h"
#include "util/text.h"

namespace vorda::records {
namespace {

// The single error for an item that fits neither form; the codec reports it whatever the cause.
constexpr const char* kNoVariant = "data did not match any variant of untagged enum ActionItemJson";

}  // namespace

const json::Record<RelatedNoteJson>& json_record(const RelatedNoteJson*) {
  static const json::Record<RelatedNoteJson> r{
      "RelatedNoteJson",
      {
          json::field("note_id", &RelatedNoteJson::note_id, json::defaulted),
          json::field("relation", &RelatedNoteJson::relation, json::defaulted),
      }};
  return r;
}

const json::Record<ActionItemRich>& json_record(const ActionItemRich*) {
  using A = ActionItemRich;
  // All keys are defaulted, so even `{}` reads as an item, with an empty text. A key with a value
  // of the wrong type can still make the read fail.
  static const json::Record<A> r{"Rich",
                                 {
                                     json::field("text", &A::text, json::defaulted),
                                     json::field("kind", &A::kind, json::defaulted),
                                     json::field("checklist", &A::checklist, json::defaulted),
                                     json::field("evidence", &A::evidence, json::defaulted),
                                 }};
  return r;
}

const json::Record<TopicNoteJson>& json_record(const TopicNoteJson*) {
  using T = TopicNoteJson;
  // Nothing is required, so a sparse topic still reads; topic_notes_from_answer then decides
  // whether it holds enough to keep.
  static const json::Record<T> r{"TopicNoteJson",
                                 {
                                     json::field("id_hint", &T::id_hint, json::defaulted),
                                     json::field("match_note_id", &T::match_note_id, json::defaulted),
                                     json::field("title", &T::title, json::defaulted),
                                     json::field("category", &T::category, json::defaulted),
                                     json::field("summary", &T::summary, json::defaulted),
                                     json::field("action_items", &T::action_items, json::defaulted),
                                     json::field("tags", &T::tags, json::defaulted),
                                     json::field("evidence", &T::evidence, json::defaulted),
                                     json::field("mind_map", &T::mind_map, json::defaulted),
                                     json::field("mind_map_confidence", &T::mind_map_confidence, json::defaulted),
                                     json::field("related_notes", &T::related_notes, json::defaulted),
                                     json::field("project", &T::project, json::defaulted),
                                     json::field("project_suggestion", &T::project_suggestion, json::defaulted),
                                     json::field("lens", &T::lens, json::defaulted),
                                 }};
  return r;
}

// Uses the same codec as items inside a topic, so a lone item is judged by the same rules.
Result<ActionItemJson> decode_action_item(const nlohmann::json& value) {
  ActionItemJson item;
  std::string e;
  if (!json::Codec<ActionItemJson>::read(value, item, e)) return err(std::move(e));
  return item;
}

std::vector<TopicNoteJson> topic_notes_from_answer(const nlohmann::json& answer) {
  std::vector<TopicNoteJson> topics;
  // An answer that is no object, or has no `topic_notes` array, gives the empty list without a log
  // line, so callers cannot tell it from an answer whose topics were all dropped. The check also
  // has to come before the key lookup below.
  if (!answer.is_object()) return topics;
  auto it = answer.find("topic_notes");
  if (it == answer.end() || !it->is_array()) return topics;
  std::size_t index = 0;
  for (const auto& element : *it) {
    // Each element is read on its own, so a failure costs that topic and leaves its neighbours
    // alone.
    auto topic = json::from_value<TopicNoteJson>(element);
    if (!topic.ok()) {
      // One bad field loses the whole topic; say which and why, so no topic vanishes unseen.
      log::get("records")->warn("organizer topic {} dropped: {}", index, topic.error());
    } else if (text::trim_view(topic->title).empty() && text::trim_view(topic->summary).empty() &&
               text::trim_view(topic->id_hint).empty()) {
      // Nothing to file: a blank topic is left out by design.
    } else {
      topics.push_back(std::move(topic).value());
    }
    // Counts skipped elements too, so a logged index is the place in the answer: if elements 0 and
    // 2 of three fail, the warnings name 0 and 2 while the result holds one topic.
    ++index;
  }
  return topics;
}

}  // namespace vorda::records

namespace vorda::json {

using records::ActionItemJson;
using records::ActionItemRich;

// Strings and objects are the two accepted types; a number, null or array goes straight to the
// error. `out` is set only on success, as the object form is first read into a local.
bool Codec<ActionItemJson>::read(const nlohmann::json& v, ActionItemJson& out, std::string& err) {
  if (v.is_string()) {
    out.form = v.get<std::string>();
    return true;
  }
  if (v.is_object()) {
    // The object form has no positional form, so only an object is tried.
    ActionItemRich rich;
    // The detailed reason is discarded, because the caller gets the one message that covers both
    // forms.
    std::string ignored;
    if (Codec<ActionItemRich>::read(v, rich, ignored)) {
      out.form = std::move(rich);
      return true;
    }
  }
  err = records::kNoVariant;
  return false;
}

// Goes through a JSON value, so the choice of form is made in one place, the overload above.
bool Codec<ActionItemJson>::read(TextReader& r, ActionItemJson& out) { return read_via_value(r, out); }

// An item read as "Call back" is written as that bare string again, not as an object with a `text`
// key. is_plain() must be asked first, as it tells which of the two accessors applies.
void Codec<ActionItemJson>::write(std::string& out, const ActionItemJson& v) {
  if (v.is_plain()) {
    write_string(out, v.plain());
  } else {
    json::write(out, v.rich());
  }
}

// Must choose the form just as write does, or the value and the text of one item would differ.
nlohmann::json Codec<ActionItemJson>::to_value(const ActionItemJson& v) {
  return v.is_plain() ? nlohmann::json(v.plain()) : json::to_value(v.rich());
}

}  // namespace vorda::json
