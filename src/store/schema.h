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

// Brings a notes table of an earlier column order into the order a new file has (short
// columns first, bulky ones last), keeping every row with its rowid and every value, in one
// transaction; a table already in that order, or holding a column this version does not
// know, is left as it is. The columns an older table lacks take their defaults. The table's
// indexes go with the old table; the upgrade steps make them again. A failure (a value the
// new table refuses, a busy file) keeps the old table and is only logged.
Status relay_out_notes(Conn& c);

// Runs the base batch, then relay_out_notes, then every upgrade step, then brings note_fts_rows, note_heads,
// the search tables (store/search_tables.h) and the duplicate pairs' tracking (store/duplicate_pairs.h) in step. An
// upgrade step may fail only because what it adds is already there ("duplicate column
// name", "already exists"); any other failure fails the schema with its text.
Status apply_schema(Conn& c);

// note_fts_rows names, for every note, the rowid of its one full-text row. When it is out
// of step with the mirror (a file from before it existed, or rows written by an older
// version: the mirror's highest rowid is not the highest it names), it is rebuilt from the
// mirror in one transaction; a note with several mirror rows keeps the newest, rows without
// a note id are removed.
Status sync_note_fts_rows(Conn& c);

// note_heads holds, for every note (by its rowid in notes), the columns the task board and
// the graph read: id, created_at, status, trashed, title, project_id, action_items_json,
// with notes' values. Triggers on notes keep it in step. A file without it, or without one
// of its triggers (a file from before it, or a notes table laid out again, which takes its
// triggers with it), gets the table written anew from notes and the triggers, in one
// transaction.
Status sync_note_heads(Conn& c);

// Housekeeping done once the schema is in place: the hear log keeps only its last hour.
Status prune_at_open(Conn& c);

}  // namespace vorda::store
