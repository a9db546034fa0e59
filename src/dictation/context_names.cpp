/*
 * Holds two process-wide lists, the remembered names and the live session's names, each behind its
 * own lock, and merges them with the listening dictionary. hearing_names copies both lists, scores
 * and ranks the names, and the two prompt builders turn that ranking into text. When a lock cannot
 * be taken, writers leave their list as it is and readers answer as if it were empty.
 */
#include "dictation/context_names.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "dictation/dictionary.h"
#include "json/record.h"
#include "util/poison_mutex.h"
#include "util/text.h"

namespace vorda::dictation {
namespace {

PoisonMutex& remembered_lock() {
  static PoisonMutex m;
  return m;
}
std::vector<RememberedName>& remembered_slot() {
  static std::vector<RememberedName> v;
  return v;
}
PoisonMutex& session_lock() {
  static PoisonMutex m;
  return m;
}
std::optional<std::vector<std::string>>& session_slot() {
  static std::optional<std::vector<std::string>> v;
  return v;
}

bool contains_ignoring_case(const std::vector<std::string>& list, std::string_view s) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return equal_ignoring_case(x, s); });
}

struct Candidate {
  float score;
  std::string name;
  std::string key;  // ASCII-lower-cased, for the order of equal scores
};

}  // namespace

void remember_context_names(std::string_view source, const std::vector<std::string>& names, float weight) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t now = secs < 0 ? 0 : secs;
  auto g = remembered_lock().lock();
  if (!g) return;
  auto& list = remembered_slot();
  // The old names go before the new ones are read, so an empty `names` simply forgets the source.
  std::erase_if(list, [&](const RememberedName& r) { return r.source == source; });
  // Duplicates are checked within this call only. The same name may stay remembered under two
  // sources, and hearing_names then keeps the earlier one.
  std::vector<std::string> taken;
  for (const auto& raw : names) {
    std::string n = text::trim(raw);
    if (n.empty() || n.size() > 80 || contains_ignoring_case(taken, n)) continue;
    taken.push_back(n);
    list.push_back(RememberedName{std::move(n), std::string(source), now, weight});
  }
}

std::vector<RememberedName> remembered_names() {
  auto g = remembered_lock().lock();
  if (!g) return {};
  return remembered_slot();
}

void set_session_names(std::optional<std::vector<std::string>> names) {
  auto g = session_lock().lock();
  if (!g) return;
  session_slot() = std::move(names);
}

std::optional<std::vector<std::string>> session_names() {
  auto g = session_lock().lock();
  if (!g) return std::nullopt;
  return session_slot();
}

std::optional<std::vector<std::string>> session_context_names(std::string_view calendar_json) {
  std::string_view t = text::trim_view(calendar_json);
  if (t.empty()) return std::nullopt;
  // The strict reader, as for every stored JSON value (no byte-order mark, bounded nesting).
  auto parsed = json::parse(t);
  if (!parsed.ok()) return std::nullopt;
  const nlohmann::json v = std::move(parsed).value();
  std::vector<std::string> names;
  auto take = [&](const nlohmann::json& s) {
    if (!s.is_string()) return;
    std::string n = text::trim(s.get_ref<const std::string&>());
    if (n.empty() || n.size() > 80 || contains_ignoring_case(names, n)) return;
    names.push_back(std::move(n));
  };
  if (v.is_object()) {
    if (auto it = v.find("people"); it != v.end() && it->is_array())
      for (const auto& e : *it) take(e);
    // Both key spellings are read; if they hold the same name, take() drops the second.
    if (auto it = v.find("projectName"); it != v.end()) take(*it);
    if (auto it = v.find("project_name"); it != v.end()) take(*it);
  }
  if (names.empty()) return std::nullopt;
  return names;
}

std::vector<std::string> hearing_names() {
  DictFile dict = load_dictionary();
  auto session = session_names();
  auto remembered = remembered_names();

  std::vector<Candidate> candidates;
  // The first add of a spelling wins, even when a later one would score higher, so the order of
  // the loops below matters: a vocabulary name keeps its 100 although it is also remembered.
  auto add = [&](std::string_view raw, float score) {
    std::string n = text::trim(raw);
    if (n.empty()) return;
    for (const auto& c : candidates)
      if (equal_ignoring_case(c.name, n)) return;
    std::string key = text::ascii_lower(n);
    candidates.push_back(Candidate{score, std::move(n), std::move(key)});
  };
  for (const auto& v : dict.vocabulary) add(v, 100.0f);
  for (const auto& p : dict.replacements) add(p.to, 90.0f);
  for (const auto& p : dict.phrases) add(p.to, 90.0f);
  for (const auto& r : remembered) {
    float score = r.weight;
    // A name remembered with weight 0.5 that is also in the session gets 20.5. The session loop's
    // later add at 30 is then dropped as a duplicate, so 30 goes only to names not added before.
    if (session && contains_ignoring_case(*session, r.name)) score += 20.0f;
    // A time of 1.7e9 seconds adds about 0.0017, too little to bridge the 0.5 between the two
    // lowest weights.
    score += static_cast<float>(r.remembered_at) * 1e-12f;
    add(r.name, score);
  }
  if (session)
    for (const auto& s : *session) add(s, 30.0f);

  // Equal scores fall back to the lower-cased name, so vocabulary entries, all at 100, come out
  // alphabetically. With 36 or more of them, nothing else fits under the cap below.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.key < b.key;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < candidates.size() && i < 36; ++i) out.push_back(candidates[i].name);
  return out;
}

std::string names_prompt() {
  auto names = hearing_names();
  if (names.empty()) return {};
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  return "Names: " + joined + ".\nPrefer these spellings when speech is close.";
}

std::string dictionary_prompt_hint() {
  auto names = hearing_names();
  auto corrections = list_dictionary_corrections();
  std::string out;
  if (!names.empty()) {
    out += "Spell these names this way when speech is close: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += names[i];
    }
    out += ".\n";
  }
  if (!corrections.empty()) {
    out += "Known mishearings: ";
    // The corrections arrive sorted by heard text, so the cap keeps the alphabetically first 24,
    // not the newest.
    for (std::size_t i = 0; i < corrections.size() && i < 24; ++i) {
      if (i) out += "; ";
      out += corrections[i].from + " -> " + corrections[i].to;
    }
    out += ".\n";
  }
  return out;
}

}  // namespace vorda::dictation
