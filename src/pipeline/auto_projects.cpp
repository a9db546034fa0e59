#include "pipeline/auto_projects.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <map>
#include <string>

#include "store/settings.h"
#include "taskstore/projects.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::pipeline {
namespace {

// The stored counts: an object of integers; anything else starts again from an empty object.
nlohmann::json read_counts(const std::optional<std::string>& text) {
  if (!text) return nlohmann::json::object();
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return nlohmann::json::object();
  return j;
}

std::int64_t count_of(const nlohmann::json& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it == counts.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

// Decimal text with an optional sign; anything else is 0.
std::int64_t read_auto_count(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string_view s = *text;
  if (s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

struct Outcome {
  std::int64_t count = 0;
  bool capped = false;
  std::optional<Result<records::ProjectRow>> created;
};

bool project_named(store::Db& db, const std::string& key) {
  auto projects = taskstore::list_projects(db);
  if (!projects.ok()) return false;
  for (const auto& p : *projects) {
    if (text::to_lower(text::trim(p.name)) == key) return true;
  }
  return false;
}

}  // namespace

void count_project_suggestions(store::Db& db, const std::vector<organizer::TopicNote>& topics) {
  // One count per name and pass: wordings that differ only in case are one suggestion (the
  // first wording stands), or one pass could count a name twice and make its project alone.
  std::map<std::string, std::string> suggestions;  // key -> wording
  for (const auto& t : topics) {
    std::string s = text::trim(t.project_suggestion);
    if (!s.empty()) suggestions.emplace(text::to_lower(s), std::move(s));
  }
  auto log = log::get("pipeline");
  for (const auto& [key, s] : suggestions) {
    if (key.size() < kMinSuggestionBytes) continue;
    if (project_named(db, key)) continue;

    // The count, the cap and the insert are read and written together, so two processes
    // organizing at once neither lose a count nor pass the cap.
    auto outcome = db.transact([&](store::Conn& c) -> Result<Outcome> {
      Outcome o;
      nlohmann::json counts = read_counts(store::get_setting(c, kSuggestionCountsSetting));
      o.count = count_of(counts, key) + 1;
      counts[key] = o.count;
      store::set_setting(c, kSuggestionCountsSetting, counts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      if (o.count < kSuggestionPasses) return o;
      const std::int64_t made = read_auto_count(store::get_setting(c, kAutoProjectCountSetting));
      if (made >= kMaxAutoProjects) {
        o.capped = true;
        return o;
      }
      o.created = taskstore::insert_project(c, s, {s}, "mine");
      if (o.created->ok()) store::set_setting(c, kAutoProjectCountSetting, std::to_string(made + 1));
      return o;
    });
    if (!outcome.ok()) {
      log->warn("project suggestion '{}' not counted: {}", s, outcome.error());
      continue;
    }
    if (outcome->capped) {
      log->info("project suggestion '{}' hit threshold but auto-create cap ({}) reached", s, kMaxAutoProjects);
    } else if (outcome->created) {
      const auto& made = *outcome->created;
      if (!made.ok()) {
        log->warn("auto-create project '{}' failed: {}", s, made.error());
      } else {
        log->info("auto-created project '{}' ({}) after {} organize passes suggested it", made->name, made->id,
                  outcome->count);
      }
    }
  }
}

}  // namespace vorda::pipeline
