// What the signals list's grouping of duplicate notes keeps between calls, in the store so that
// every process and every later run shares it: the pairs of notes whose titles and vectors join
// them (note_duplicate_pairs), a log of the notes whose id, title or vector changed since
// (note_duplicate_changes, written by triggers on notes in the same statement as the note, so
// that the changes of every process show), and the state that ties the two together
// (note_duplicate_state: the log position the pairs are brought to, and an epoch that changes
// whenever log and pairs start afresh).
//
// A pair depends on the two notes' titles and vectors alone, not on their status, trash or
// place in the list: the pairs cover every note the note list can ever show, and the caller
// picks out the pairs of the notes it lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "util/result.h"

namespace vorda::store {

// A note as the duplicate grouping reads it: any note whose id the note list can show (not a
// digest or board note), of any status, in the trash or not, read as the note list reads its
// rows (store/db.h).
struct DuplicateSource {
  std::string id;
  std::string title;  // as the note list shows it ("Untitled note" for an empty one)
  // The 768 floats of a 3072-byte vector; none for none, for a blob of another length, or for
  // a value that is not a blob (TEXT or a number written by another program), as in search.
  std::optional<std::vector<float>> vector;
};

// Those of `ids` that exist and are such notes, in the order of `ids`.
Result<std::vector<DuplicateSource>> read_duplicate_sources(Db& db, const std::vector<std::string>& ids);

struct DuplicatePairState {
  std::int64_t epoch = 0;
  std::string rules;                    // the rules the pairs were found by
  std::optional<std::int64_t> through;  // the last change the pairs take in; none before a first pass
  bool operator==(const DuplicatePairState&) const = default;
};
Result<DuplicatePairState> read_duplicate_pair_state(Db& db);

// The notes changed after change `after` (each id once) and the last change, `after` when
// there is none.
struct NoteChanges {
  std::int64_t last = 0;
  std::vector<std::string> ids;
};
Result<NoteChanges> read_note_changes(Db& db, std::int64_t after);


// A pair of notes that may join as duplicates: `first` sorts before `second` (bytes), and
// `joins` says in which order of the two in the list they join (the word tests are not
// symmetric): bit 1 when `first` comes first, bit 2 when `second` does.
struct DuplicatePairRow {
  std::string first;
  std::string second;
  int joins = 0;
  bool operator==(const DuplicatePairRow&) const = default;
};
inline constexpr int kJoinsFirstFirst = 1;
inline constexpr int kJoinsSecondFirst = 2;

// What a first look at the kept pairs reads, in one read transaction (one state of the file,
// whatever other connections commit meanwhile): the stored state, the last change in the log (0
// for none), every note in stored order (each handed to `each` with the state as it is read, in
// one source whose room is used again), and the kept pairs when the state is of `rules` and
// after a pass (else none).
struct DuplicateSnapshot {
  DuplicatePairState state;
  std::int64_t last_change = 0;
  std::vector<DuplicatePairRow> pairs;
};
Result<DuplicateSnapshot> read_duplicate_snapshot(Db& db, const std::string& rules,
                                                  const std::function<void(const DuplicatePairState&, DuplicateSource&)>& each);

// The stored pairs brought to change `through` by rules `rules`, in one transaction, written
// only while the stored epoch is still that of `base`: when the stored state is `base`, of the
// same rules and after a pass, the pairs of the notes `changed` give way to `changed_pairs`;
// otherwise, when nothing stored is as new (no pass, other rules, or an older through),
// `every_pair()` replaces all of them. The log before `through` goes with it (its last change
// always stays, so that the next is numbered after it). Another writer is waited for only a
// moment (the write fails "database is locked" after it). Answers whether
// it wrote; a stored state as new or newer, or another epoch, writes nothing.
struct DuplicatePairWrite {
  DuplicatePairState base;
  std::string rules;
  std::int64_t through = 0;
  std::vector<std::string> changed;
  std::vector<DuplicatePairRow> changed_pairs;
};
Result<bool> write_duplicate_pairs(Db& db, const DuplicatePairWrite& write,
                                   const std::function<std::vector<DuplicatePairRow>()>& every_pair);

// The tables, the triggers and the state: when any of them is missing (a file from before
// them, or a notes table laid out again, which takes its triggers with it), all are made
// afresh in one transaction, with no pairs, an empty log and a new epoch. A failure is only
// logged (the signals list then fails with its own message). A log of more than 50,000 changes
// keeps each note's last change alone.
Status sync_duplicate_tracking(Conn& c);

}  // namespace vorda::store
