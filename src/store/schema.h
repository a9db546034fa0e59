// The database schema: the script that creates every table on a new file and brings an
// older file up to date. It runs on every open; running it again changes nothing.
#pragma once

#include <string>
#include <vector>

#include "store/db.h"

namespace vorda::store {

// The base batch: the pragmas and the tables every version of the file has had.
const std::string& base_schema_batch();

// The upgrade steps, in order; each is one statement or a small batch.
const std::vector<std::string>& upgrade_steps();

// Runs the base batch, then every upgrade step, then brings note_fts_rows in step. An
// upgrade step may fail only because what it adds is already there ("duplicate column
// name", "already exists"); any other failure fails the schema with its text.
Status apply_schema(Conn& c);

// note_fts_rows names, for every note, the rowid of its one full-text row. When it is out
// of step with the mirror (a file from before it existed, or rows written by an older
// version: the mirror's highest rowid is not the highest it names), it is rebuilt from the
// mirror in one transaction; a note with several mirror rows keeps the newest, rows without
// a note id are removed.
Status sync_note_fts_rows(Conn& c);

// Housekeeping done once the schema is in place: the hear log keeps only its last hour.
Status prune_at_open(Conn& c);

}  // namespace vorda::store
