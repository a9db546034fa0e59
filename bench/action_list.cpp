// The action list over a real database file: 500 and 5,000 ready notes of 10 tasks each.
// The time should grow with the number of notes, not with its square.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "json/record.h"
#include "records/action_item.h"
#include "rules/action_kind.h"
#include "rules/similarity.h"
#include "rules/task_kind.h"
#include "store/db.h"
#include "store/dismissed_actions.h"
#include "taskstore/action_edits.h"
#include "taskstore/action_list.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using vorda::records::ActionItem;

// Task texts as the organizer files them: a verb, two to four words of what the meetings are
// about, often a person and a deadline. The subject words follow a Zipf law (exponent 1.1)
// over a large vocabulary (a few are in many tasks, most are rare), so that, as in real notes,
// more notes bring new words. About one task in eight repeats an earlier one in other words.
class TaskTexts {
 public:
  explicit TaskTexts(unsigned seed) : rng_(seed) {
    double total = 0;
    cdf_.reserve(kVocabulary);
    for (std::size_t r = kFirstRank; r < kFirstRank + kVocabulary; ++r) {
      total += 1.0 / std::pow(static_cast<double>(r), 1.1);
      cdf_.push_back(total);
    }
    for (auto& c : cdf_) c /= total;
  }

  std::string next() {
    if (!earlier_.empty() && rng_() % 8 == 0) {
      std::string t = earlier_[rng_() % earlier_.size()];
      return rng_() % 2 ? t + " again" : "Please " + t;
    }
    static const char* verbs[] = {"Fix",     "Add",     "Call",     "Email",  "Decide on", "Update", "Review",
                                  "Send",    "Choose",  "Deploy",   "Ask",    "Schedule",  "Write",  "Refactor",
                                  "Visit",   "Order",   "Draft",    "Prepare", "Book",     "Confirm", "Check",
                                  "Migrate", "Document", "Test",    "Plan",   "Cancel",    "Renew",  "Compare",
                                  "Share",   "Follow up on", "Collect", "Approve", "Archive", "Price", "Sketch",
                                  "Measure", "Clean up", "Announce", "Sign",   "Return"};
    static const char* deadlines[] = {"before Friday", "by end of day", "next week", "this sprint", "before the call",
                                      "tomorrow",      "by Monday",     "in Q3",     "after lunch", "tonight"};
    std::string t = verbs[rng_() % std::size(verbs)];
    const std::size_t subject = 2 + rng_() % 3;
    for (std::size_t w = 0; w < subject; ++w) t += " " + word(zipf());
    if (rng_() % 3 == 0) t += " with " + person();
    if (rng_() % 4 == 0) t += std::string(" ") + deadlines[rng_() % std::size(deadlines)];
    earlier_.push_back(t);
    return t;
  }

  std::mt19937& rng() { return rng_; }

 private:
  static constexpr std::size_t kVocabulary = 50000;
  // The law starts at its tenth rank: the most frequent words of real speech are the stop
  // words that the near-duplicate test leaves out, so the most frequent subject word here is
  // in about one task in twenty.
  static constexpr std::size_t kFirstRank = 10;

  std::size_t zipf() {
    double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    return static_cast<std::size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }
  // The r-th word of the vocabulary, made of syllables.
  static std::string word(std::size_t r) { return vorda::bench::syllable_word(r); }
  std::string person() {
    std::size_t r = std::min<std::size_t>(zipf(), 199);
    return "Person" + word(r + 7);
  }

  std::mt19937 rng_;
  std::vector<double> cdf_;
  std::vector<std::string> earlier_;
};

struct Fixture {
  fs::path dir;
  std::shared_ptr<vorda::store::Db> db;
};

// One database per note count, built once: notes of 10 tasks (about a third done, some
// carrying a status, a pack or an owner, about one in eight repeating an earlier task in
// other words), a few dismissals and twelve projects.
struct Fixtures {
  std::map<std::size_t, Fixture> by_count;
  ~Fixtures() {
    for (auto& [n, f] : by_count) {
      f.db.reset();
      std::error_code ec;
      fs::remove_all(f.dir, ec);
    }
  }
};

Fixture& fixture(std::size_t notes) {
  static Fixtures fixtures;
  auto& built = fixtures.by_count;
  auto found = built.find(notes);
  if (found != built.end()) return found->second;
  Fixture f;
  f.dir = fs::temp_directory_path() / ("vorda-bench-actions-" + std::to_string(::getpid()) + "-" + std::to_string(notes));
  fs::create_directories(f.dir);
  auto opened = vorda::store::open_db(f.dir / "vorda.db");
  if (!opened.ok()) throw std::runtime_error(opened.error());
  f.db = opened.value();
  TaskTexts texts(7);
  std::mt19937& rng = texts.rng();
  auto status = f.db->transact([&](vorda::store::Conn& c) -> vorda::Status {
    static const char* projects[] = {"Acme", "Globex", "Initech", "Umbrella", "Hooli", "Stark",
                                     "Wayne", "Wonka", "Tyrell", "Cyberdyne", "Soylent", "Vandelay"};
    for (std::size_t p = 0; p < std::size(projects); ++p) {
      c.execute("INSERT INTO projects (id, name, aliases_json) VALUES (?1, ?2, '[]')",
                std::string("proj::") + projects[p], std::string(projects[p]));
    }
    for (std::size_t n = 0; n < notes; ++n) {
      std::vector<ActionItem> items;
      for (int k = 0; k < 10; ++k) {
        ActionItem a;
        a.text = texts.next();
        a.done = rng() % 3 == 0;
        if (rng() % 6 == 0) a.status = a.done ? "done" : "doing";
        if (rng() % 10 == 0) a.pack = "Steps: look, change, check.";
        if (rng() % 10 == 0) a.owner = "ann";
        items.push_back(std::move(a));
      }
      const std::string id = "topic::" + std::to_string(n);
      const std::string created = fmt::format("2026-01-01T{:02}:{:02}:{:02}+00:00", n / 3600, (n / 60) % 60, n % 60);
      c.execute(
          "INSERT INTO notes (id, title, created_at, status, action_items_json, project_id) VALUES (?1, ?2, ?3, "
          "'ready', ?4, ?5)",
          id, "Meeting " + std::to_string(n), created,
          vorda::records::action_items_to_json(items),
          n % 4 == 0 ? std::string("proj::") + projects[n % std::size(projects)] : std::string());
      if (n % 20 == 0) {
        c.execute("INSERT INTO dismissed_actions (note_id, text_norm, dismissed_at) VALUES (?1, ?2, '')", id,
                  vorda::records::normalized_task_text(items[0].text));
      }
    }
    return {};
  });
  if (!status.ok()) throw std::runtime_error(status.error());
  return built.emplace(notes, std::move(f)).first->second;
}

// The action list the plain way, as the check of the fast one: each note's dismissals read
// on their own, each card matched against every project, every open card compared with
// every kept one.
std::vector<vorda::records::BoardTask> plain_action_list(vorda::store::Db& db) {
  using namespace vorda;
  auto r = db.run([](store::Conn& c) -> Result<std::vector<records::BoardTask>> {
    auto notes = c.query_all(taskstore::action_notes_query(), [](const store::Row& row) {
      return std::array<std::string, 4>{row.text(0), row.text(1), row.text(2), row.text(3)};
    });
    const auto projects = taskstore::projects_for_action_list(c);
    std::vector<records::BoardTask> open, done;
    for (const auto& [id, title, project_id, items_json] : notes) {
      auto items = records::parse_action_items_json(items_json);
      if (!items.ok()) continue;
      const auto dismissed = store::note_dismissed_norms(c, id);
      for (const auto& item : *items) {
        if (text::trim_view(item.text).empty() || !records::action_not_dismissed(dismissed, item)) continue;
        records::BoardTask card;
        card.kind = std::string(rules::action_kind_word(rules::infer_action_kind(item.kind, item.text, title)));
        card.noteId = id;
        card.noteTitle = title;
        card.projectId = id.starts_with("board::")
                             ? project_id
                             : rules::match_project_by_mention(projects, item.text, project_id, title);
        card.text = item.text;
        card.done = item.done;
        card.status = taskstore::action_status_or_default(item);
        card.taskPack = item.pack;
        card.owner = item.owner;
        (item.done ? done : open).push_back(std::move(card));
      }
    }
    std::vector<records::BoardTask> out;
    std::vector<rules::NearDuplicateKey> kept;
    for (auto& card : open) {
      auto key = rules::near_duplicate_key(card.text);
      bool dup = false;
      for (const auto& k : kept) {
        if (rules::near_duplicate_keys(k, key)) {
          dup = true;
          break;
        }
      }
      if (dup) continue;
      kept.push_back(std::move(key));
      out.push_back(std::move(card));
    }
    for (auto& card : done) out.push_back(std::move(card));
    return out;
  });
  if (!r.ok()) throw std::runtime_error(r.error());
  return std::move(r).value();
}

void BM_ListActions(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  // The answer must be the plain walk's, card for card.
  {
    auto fast = vorda::taskstore::list_actions(*f.db);
    if (!fast.ok()) {
      state.SkipWithError(fast.error().c_str());
      return;
    }
    if (vorda::json::to_text(*fast) != vorda::json::to_text(plain_action_list(*f.db))) {
      state.SkipWithError("the action list differs from the plain walk's");
      return;
    }
  }
  std::size_t cards = 0;
  for (auto _ : state) {
    auto r = vorda::taskstore::list_actions(*f.db);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    cards = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["cards"] = static_cast<double>(cards);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListActions)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The open cards' texts of the action list, for the de-duplication step alone.
std::vector<std::string> open_texts(std::size_t notes) {
  Fixture& f = fixture(notes);
  std::vector<std::string> texts;
  auto r = f.db->run([&](vorda::store::Conn& c) -> vorda::Status {
    auto rows = c.query_all(vorda::taskstore::action_notes_query(),
                            [](const vorda::store::Row& row) { return row.text(3); });
    for (const auto& json : rows) {
      for (auto& item : vorda::records::action_items_for_display(json))
        if (!item.done) texts.push_back(item.text);
    }
    return {};
  });
  if (!r.ok()) throw std::runtime_error(r.error());
  return texts;
}

void BM_KeepFirstNearDuplicates(benchmark::State& state) {
  auto owned = open_texts(static_cast<std::size_t>(state.range(0)));
  std::vector<std::string_view> texts(owned.begin(), owned.end());
  for (auto _ : state) benchmark::DoNotOptimize(vorda::taskstore::keep_first_near_duplicates(texts));
  state.counters["open"] = static_cast<double>(texts.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_KeepFirstNearDuplicates)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// For comparison: every open card compared with every kept one (keys worked out once per
// text), the walk the list would make without its word index.
void BM_CompareWithEveryKeptCard(benchmark::State& state) {
  auto texts = open_texts(static_cast<std::size_t>(state.range(0)));
  std::vector<vorda::rules::NearDuplicateKey> keys;
  for (const auto& t : texts) keys.push_back(vorda::rules::near_duplicate_key(t));
  for (auto _ : state) {
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      bool dup = false;
      for (std::size_t k : kept) {
        if (vorda::rules::near_duplicate_keys(keys[k], keys[i])) {
          dup = true;
          break;
        }
      }
      if (!dup) kept.push_back(i);
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CompareWithEveryKeptCard)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNSquared);

}  // namespace
