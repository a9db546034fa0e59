// A library of 14 ready notes, their tasks and a folder brain, in which another program (or a
// damaged page) has left a few values no list can read as their type: a note title holding
// byte 0xFF, note vectors stored as TEXT, INTEGER and REAL, and brain nodes whose confidence is
// TEXT or whose label holds byte 0xFF. The lists, searches and graphs must still answer every
// other row whole, and the damaged rows with what does read.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "brains/brain_store.h"
#include "records/action_item.h"
#include "rules/embedding_blob.h"
#include "store/db.h"
#include "store/note_embeddings.h"
#include "store/organizer_writes.h"

namespace vorda::testing::damaged {

inline constexpr std::size_t kNotes = 14;
// The note whose title holds byte 0xFF: "Roof", 0xFF, " plan" as stored, and as lists show it.
inline constexpr const char* kDamagedTitleNote = "n05";
inline constexpr const char* kDamagedTitleHex = "526F6F66FF20706C616E";
inline constexpr const char* kShownTitle = "Roof\xEF\xBF\xBD plan";
// The notes whose vectors are TEXT, INTEGER and REAL.
inline constexpr std::array<const char*, 3> kOddVectorNotes = {"n06", "n07", "n08"};
// The two notes the signals list groups as duplicates (equal titles).
inline constexpr std::array<const char*, 2> kDuplicateNotes = {"n01", "n02"};
// The folder brain and its nodes: one whole, one with a TEXT confidence, one whose label holds
// byte 0xFF ("gutter", 0xFF, "c.cpp", shown with U+FFFD).
inline constexpr const char* kBrain = "repo::gutters";
inline constexpr const char* kWholeNode = "file::gutter_a.cpp";
inline constexpr const char* kTextConfidenceNode = "file::gutter_b.cpp";
inline constexpr const char* kDamagedLabelNode = "file::gutter_c.cpp";
inline constexpr const char* kShownNodeLabel = "gutter\xEF\xBF\xBD" "c.cpp";

inline std::string note_id(std::size_t i) {
  char id[8];
  std::snprintf(id, sizeof id, "n%02zu", i);
  return id;
}

// The task of note i (1-based): texts far apart, so the action list keeps every one.
inline std::string task_of(std::size_t i) {
  static const char* const kTasks[kNotes] = {"Buy a ladder",     "Call the roofer",  "Paint the fence",
                                             "Fix porch light",  "Clean the vents",  "Sweep the deck",
                                             "Email the client", "Book the skip",    "Check downpipes",
                                             "Measure the shed", "Print invoices",   "Seal the window",
                                             "Test the pump",    "Water the lawn"};
  return kTasks[i - 1];
}

inline std::vector<std::string> note_ids() {
  std::vector<std::string> out;
  for (std::size_t i = 1; i <= kNotes; ++i) out.push_back(note_id(i));
  return out;
}

inline void exec(store::Db& db, const std::string& sql) {
  Status s = db.run([&](store::Conn& c) -> Status {
    c.execute_batch(sql);
    return {};
  });
  ASSERT_TRUE(s.ok()) << s.error() << " in " << sql;
}

// One kind of damage: what it is, the statements that make it, and those that mend it again
// (to values the lists read whole).
struct Damage {
  const char* what;
  std::string make;
  std::string mend;
};

inline std::vector<Damage> damages() {
  return {
      {"a note title holding byte 0xFF",
       std::string("UPDATE notes SET title=CAST(x'") + kDamagedTitleHex + "' AS TEXT) WHERE id='" + kDamagedTitleNote + "'",
       std::string("UPDATE notes SET title='Roof plan' WHERE id='") + kDamagedTitleNote + "'"},
      {"a note vector stored as TEXT", "UPDATE notes SET embedding='not a vector' WHERE id='n06'",
       "UPDATE notes SET embedding=NULL WHERE id='n06'"},
      {"a note vector stored as an INTEGER", "UPDATE notes SET embedding=42 WHERE id='n07'",
       "UPDATE notes SET embedding=NULL WHERE id='n07'"},
      {"a note vector stored as a REAL", "UPDATE notes SET embedding=0.5 WHERE id='n08'",
       "UPDATE notes SET embedding=NULL WHERE id='n08'"},
      {"a brain node confidence stored as TEXT",
       std::string("UPDATE brain_nodes SET confidence='high' WHERE id='") + kTextConfidenceNode + "'",
       std::string("UPDATE brain_nodes SET confidence=60 WHERE id='") + kTextConfidenceNode + "'"},
      {"a brain node label holding byte 0xFF",
       std::string("UPDATE brain_nodes SET label=CAST(x'677574746572FF632E637070' AS TEXT) WHERE id='") +
           kDamagedLabelNode + "'",
       std::string("UPDATE brain_nodes SET label='gutter_c.cpp' WHERE id='") + kDamagedLabelNode + "'"},
  };
}

// Fills the store: each note through the store as the organizer files it (the word "gutter" in
// every summary and node label, so that one search finds them all), then every damage written
// with raw SQL, as another program would.
inline void fill(store::Db& db, const std::filesystem::path& brain_folder) {
  for (std::size_t i = 1; i <= kNotes; ++i) {
    records::ActionItem task;
    task.text = task_of(i);
    const std::string title = i <= 2 ? std::string("Gutter bracket order") : "Gutter job " + task_of(i);
    char created[40];
    std::snprintf(created, sizeof created, "2026-02-%02zuT09:00:00+00:00", i);
    ASSERT_TRUE(store::upsert_ready_note(db, note_id(i), "", created, title, "Work",
                                         "The gutter work of job " + std::to_string(i) + ".", "gutter words",
                                         {task}, {}, {"gutter"}, 40)
                    .ok());
  }
  std::vector<float> axis(rules::kEmbeddingDims, 0.0f);
  axis[0] = 1.0f;
  ASSERT_TRUE(store::set_note_embedding(db, "n03", axis).ok());
  exec(db,
       "INSERT INTO note_links (src_note, dst_note, label, strength, created_at)"
       " VALUES ('n03', 'n04', 'related', 0.5, '2026-02-04T09:00:00+00:00')");
  ASSERT_TRUE(brains::insert_brain(db, kBrain, "Gutters", "repo", brain_folder.string(), "ready").ok());
  exec(db, std::string("INSERT INTO brain_nodes (brain_id, id, label, kind, confidence) VALUES") + " ('" + kBrain +
               "', '" + kWholeNode + "', 'gutter_a.cpp', 'file', 50)," + " ('" + kBrain + "', '" +
               kTextConfidenceNode + "', 'gutter_b.cpp', 'file', 60)," + " ('" + kBrain + "', '" + kDamagedLabelNode +
               "', 'gutter_c.cpp', 'file', 70)");
  for (const Damage& d : damages()) exec(db, d.make);
}

}  // namespace vorda::testing::damaged
