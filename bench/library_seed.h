// A library as one that records every meeting for years holds it, seeded through the store:
// N ready notes, each with a 200-word transcript and a 40-word summary drawn from a
// 20,000-word vocabulary (common words far more frequent than rare ones: a Zipf law), a
// three-word title, five tags, a 768-float vector, two links to earlier notes, and six tasks
// of the everyday form "Follow up on <three words> [with Dana]" (about a third done). One
// note in four belongs to one of twelve projects. The whole library goes in as one
// transaction, so 100,000 notes take a minute or two, not an hour.
//
// The file is made once per note count and kept in $TMPDIR (or /tmp) as
// "vorda-bench-library-<N>/app.vorda/vorda.db" until the machine is cleaned: a later run
// reuses it when its seeding finished ("seeded" beside it). Every benchmark that measures
// the library uses this seeder.
//
// A second shape, LibraryShape::Spread, is a library whose topics overlap: every note's vector
// drawn on its own (independent, uniformly spread directions, with no clusters at all), and
// one title word ("Weekly") in every third title ("Weekly <two words>"); all else as above.
// It is kept apart, as "vorda-bench-spread-library-<N>", so that a file of one shape is never
// taken for the other.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "rules/embedding_blob.h"
#include "records/action_item.h"
#include "records/nested.h"
#include "store/db.h"
#include "store/organizer_writes.h"

namespace vorda::bench {

class LibraryWords {
 public:
  static constexpr std::size_t kVocabulary = 20000;

  explicit LibraryWords(unsigned seed) : rng_(seed) {
    double total = 0;
    cdf_.reserve(kVocabulary);
    for (std::size_t r = 1; r <= kVocabulary; ++r) {
      total += 1.0 / static_cast<double>(r);
      cdf_.push_back(total);
    }
    for (auto& c : cdf_) c /= total;
  }

  // The r-th word of the vocabulary (0 the most common).
  static std::string word(std::size_t r) { return syllable_word(r); }
  std::string next() {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    return word(static_cast<std::size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin()));
  }
  std::string words(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += next();
    }
    return out;
  }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<double> cdf_;
};

inline constexpr const char* kLibraryProjects[] = {"Acme",  "Globex", "Initech", "Umbrella",  "Hooli",   "Stark",
                                                   "Wayne", "Wonka",  "Tyrell",  "Cyberdyne", "Soylent", "Vandelay"};

// The id of note n.
inline std::string library_note_id(std::size_t n) { return fmt::format("topic::{:06}", n); }

// A unit vector near one of 64 topic directions.
inline std::vector<float> library_vector(std::mt19937& rng, const std::vector<std::vector<float>>& topics) {
  std::normal_distribution<float> noise(0.0f, 1.0f);
  const auto& base = topics[rng() % topics.size()];
  std::vector<float> v(rules::kEmbeddingDims);
  float norm = 0;
  for (std::size_t d = 0; d < v.size(); ++d) {
    v[d] = base[d] + noise(rng) * 0.03f;
    norm += v[d] * v[d];
  }
  for (auto& x : v) x /= std::sqrt(norm);
  return v;
}

enum class LibraryShape {
  Topics,  // vectors near one of 64 topic directions
  Spread,  // independent vectors, and "Weekly" in a third of the titles
};

// The title word of every third note of the spread library.
inline constexpr const char* kCommonTitleWord = "Weekly";

// A unit vector in a direction of its own.
inline std::vector<float> spread_vector(std::mt19937& rng) {
  return unit_directions(rng, 1, rules::kEmbeddingDims).front();
}

// Seeds `notes` notes into the open database.
inline void seed_library(store::Db& db, std::size_t notes, LibraryShape shape = LibraryShape::Topics) {
  LibraryWords words(20260101);
  std::mt19937& rng = words.rng();
  const auto topics = unit_directions(rng, 64, rules::kEmbeddingDims);
  Status s = db.transact([&](store::Conn& c) -> Status {
    for (std::size_t p = 0; p < std::size(kLibraryProjects); ++p) {
      c.execute("INSERT INTO projects (id, name, aliases_json) VALUES (?1, ?2, '[]')",
                fmt::format("proj::{}", p), std::string(kLibraryProjects[p]));
    }
    for (std::size_t n = 0; n < notes; ++n) {
      const std::string id = library_note_id(n);
      std::vector<records::ActionItem> tasks(6);
      for (auto& t : tasks) {
        t.text = "Follow up on " + words.words(3) + (rng() % 2 ? " with Dana" : "");
        t.done = rng() % 3 == 0;
      }
      std::vector<std::string> tags;
      for (int k = 0; k < 5; ++k) tags.push_back(words.next());
      std::string title = words.words(3);
      title[0] = static_cast<char>(title[0] - 'a' + 'A');
      if (shape == LibraryShape::Spread && n % 3 == 0)
        title = std::string(kCommonTitleWord) + title.substr(title.find(' '));
      const std::int64_t minutes = static_cast<std::int64_t>(n) * 37;
      const std::string created = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:00+00:00", 2020 + minutes / 525600,
                                              1 + (minutes / 43800) % 12, 1 + (minutes / 1440) % 28,
                                              (minutes / 60) % 24, minutes % 60);
      Status up = store::upsert_ready_note(c, id, fmt::format("session-{}", n / 3), created, title, "Meeting",
                                           words.words(40), words.words(200), tasks, records::MindMap{}, tags,
                                           40 + static_cast<std::int64_t>(rng() % 60));
      if (!up.ok()) return up;
      c.execute("UPDATE notes SET embedding=?2, project_id=?3 WHERE id=?1", id,
                rules::embedding_to_blob(shape == LibraryShape::Spread ? spread_vector(rng)
                                                                       : library_vector(rng, topics)),
                n % 4 == 0 ? fmt::format("proj::{}", n % std::size(kLibraryProjects)) : std::string());
      for (int k = 0; k < 2 && n > 0; ++k) {
        c.execute(
            "INSERT OR IGNORE INTO note_links (src_note, dst_note, label, strength, created_at)\n"
            "VALUES (?1, ?2, 'related', ?3, ?4)",
            id, library_note_id(rng() % n), 0.5 + static_cast<double>(rng() % 40) / 100.0, created);
      }
    }
    return {};
  });
  if (!s.ok()) throw std::runtime_error("seeding the library failed: " + s.error());
}

// The APPDATA folder of a seeded library of `notes` notes (made on first use).
inline std::filesystem::path library_appdata(std::size_t notes, LibraryShape shape = LibraryShape::Topics) {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("TMPDIR");
  const char* name = shape == LibraryShape::Spread ? "vorda-bench-spread-library-{}" : "vorda-bench-library-{}";
  const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format(fmt::runtime(name), notes);
  if (fs::exists(root / "seeded")) return root;
  fs::remove_all(root);
  fs::create_directories(root / "app.vorda");
  {
    auto db = store::open_db(root / "app.vorda" / "vorda.db");
    if (!db.ok()) throw std::runtime_error(db.error());
    seed_library(**db, notes, shape);
  }
  std::ofstream(root / "seeded") << notes << "\n";
  return root;
}

inline std::filesystem::path library_db_path(std::size_t notes, LibraryShape shape = LibraryShape::Topics) {
  return library_appdata(notes, shape) / "app.vorda" / "vorda.db";
}

}  // namespace vorda::bench
