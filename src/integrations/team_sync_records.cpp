/*
 * Converts the two exchanged records to and from JSON. Pushed objects are built by hand, while
 * pulled ones are read through the field tables, where the order of entries also fixes the order
 * of elements in the positional form. A pulled list is read whole or not at all.
 */
#include "integrations/team_sync_records.h"

namespace vorda::integrations {

const json::Record<SharedProject>& json_record(const SharedProject*) {
  using P = SharedProject;
  // Reordering the entries would change what an array means: the first element is the remote id
  // and the second the name.
  static const json::Record<P> r{"SharedProject",
                                 {
                                     json::field("remote_id", &P::remote_id),
                                     json::field("name", &P::name),
                                     json::field("color", &P::color),
                                     json::field("updated_at", &P::updated_at),
                                 }};
  return r;
}

// An absent `owner` reads as the empty text; `updated_at` after it stays required, so the
// positional form always needs all seven elements.
const json::Record<SharedTask>& json_record(const SharedTask*) {
  using T = SharedTask;
  // An array of six elements has its sixth read as the owner, which leaves `updated_at` missing,
  // and the read fails with "invalid length 6". An object may simply leave the owner out.
  static const json::Record<T> r{"SharedTask",
                                 {
                                     json::field("remote_id", &T::remote_id),
                                     json::field("text", &T::text),
                                     json::field("status", &T::status),
                                     json::field("kind", &T::kind),
                                     json::field("project_remote_id", &T::project_remote_id),
                                     json::field("owner", &T::owner, json::defaulted),
                                     json::field("updated_at", &T::updated_at),
                                 }};
  return r;
}

nlohmann::json shared_project_to_value(const SharedProject& p) {
  // nlohmann objects keep their keys in byte order, which is the order the service expects.
  return nlohmann::json{{"remote_id", p.remote_id}, {"name", p.name}, {"color", p.color}, {"updated_at", p.updated_at}};
}

nlohmann::json shared_task_to_value(const SharedTask& t) {
  // The keys repeat those of the field table, so a renamed member has to change in both places. An
  // empty owner is still written.
  return nlohmann::json{{"remote_id", t.remote_id},
                        {"text", t.text},
                        {"status", t.status},
                        {"kind", t.kind},
                        {"project_remote_id", t.project_remote_id},
                        {"owner", t.owner},
                        {"updated_at", t.updated_at}};
}

namespace {

template <class R>
Result<std::vector<R>> list_from_value(const nlohmann::json& value) {
  // A null is refused like any other value that is not an array; push_pull_sync turns that error
  // into an empty list.
  if (!value.is_array()) return err(json::invalid_type_message(value, "a sequence"));
  std::vector<R> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto r = json::from_value<R>(element);
    // Records read so far are dropped with `out`, and the error is passed on without the element's
    // position.
    if (!r.ok()) return std::move(r).take_error();
    out.push_back(std::move(r).value());
  }
  return out;
}

}  // namespace

Result<std::vector<SharedTask>> shared_tasks_from_value(const nlohmann::json& value) {
  return list_from_value<SharedTask>(value);
}

Result<std::vector<SharedProject>> shared_projects_from_value(const nlohmann::json& value) {
  return list_from_value<SharedProject>(value);
}

}  // namespace vorda::integrations
