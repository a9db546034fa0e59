// The per-user data folder and the paths inside it.
//
// Everything vorda keeps lives in one folder, "app.vorda" below the APPDATA folder
// (platform::appdata_dir: $APPDATA when set, else the XDG data home):
//   vorda.db                   the database (an older "brimcote.db" or "fenlow.db" is used
//                              in its place while "vorda.db" is missing; see db_path)
//   listening-dictionary.json  the listening dictionary
//   audio/ bin/ models/        recorded clips, tool programs, model files
// Each engine has a folder of its own in bin/ with its libraries beside its programs:
// bin/whisper/ (whisper-cli, whisper-server) and bin/llama/ (llama-server, llama-completion,
// llama-cli). The two release builds ship libraries of the same names (libggml.so.0, ...),
// so one flat folder would let the second install break the first.
// Logs live apart from it, in the log folder (log_dir).
//
// Every subsystem finds these paths through the functions here and never builds them
// itself. The functions keep no state and may run on any thread; the take-over of an
// older folder (resolve_data_dir) is meant to run first in setup, before other threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorda::runtime {

// The application identifier: names the data folder and the log folder's parent.
inline constexpr const char* kAppIdentifier = "app.vorda";
// Data folders of two earlier products of the same maker, siblings of the data folder,
// taken over in this order.
inline constexpr const char* kOlderBrimcoteFolder = "app.brimcote";
inline constexpr const char* kOlderFenlowFolder = "app.fenlow";

inline constexpr const char* kDbFile = "vorda.db";
inline constexpr const char* kBrimcoteDbFile = "brimcote.db";
inline constexpr const char* kFenlowDbFile = "fenlow.db";
inline constexpr const char* kDictionaryFile = "listening-dictionary.json";

// Bytes that diagnostic_log_tail returns at most.
inline constexpr std::size_t kLogTailBytes = 24'000;

// The data folder, created (mode 0700) if missing and narrowed to 0700 when it is open to
// others. While the folder holds no database ("vorda.db", "brimcote.db" or "fenlow.db"),
// an older folder that does is taken over first, once: moved into place when the data
// folder does not exist yet, otherwise copied in without overwriting anything
// (copy_dir_merge); a taken-over "fenlow.db" becomes "vorda.db" together with its -wal
// and -shm files. Take-over failures are not reported; the error is the base folder's or
// the folder creation's.
Result<std::filesystem::path> resolve_data_dir();

// The database file: the first of "vorda.db", "brimcote.db", "fenlow.db" present in
// the data folder, else "vorda.db" there (the store creates it).
Result<std::filesystem::path> db_path();

// Sub-folders of the data folder, created (mode 0700) if missing.
Result<std::filesystem::path> bin_dir();
// The engines' own folders below bin/, created if missing.
inline constexpr const char* kWhisperFolder = "whisper";
inline constexpr const char* kLlamaFolder = "llama";
Result<std::filesystem::path> whisper_bin_dir();
Result<std::filesystem::path> llama_bin_dir();
Result<std::filesystem::path> audio_dir();
Result<std::filesystem::path> models_dir();

// The listening dictionary's file in the data folder.
Result<std::filesystem::path> dictionary_path();

// A resource file by its relative name ("/" as separator, e.g. "models/x.gguf",
// "bin/whisper/whisper-cli", "x.json"): the data folder's models/ or bin/ first (a "bin/"
// name keeps its sub-folders there; a bare name is looked up in bin/ itself), then beside
// the executable, its resources/ folder, and the installed resource folder
// (<exe>/../share/vorda). Nothing found: missing_resource_text(name).
// A name that is absolute or holds a ".." component is never looked up.
Result<std::filesystem::path> resolve_resource(std::string_view name);

// "Missing `{name}`. Put models in {the data folder's models folder}." The worker that waits
// for the speech engine knows this text by its "Missing `" start.
std::string missing_resource_text(std::string_view name);

// "{tool} not found in {the data folder's bin/{engine_folder}}": a tool program that is not
// installed. The worker that waits for the speech engine and the page know it by
// "{tool} not found".
std::string tool_missing_text(std::string_view tool, std::string_view engine_folder);

// The tool programs (Linux names, no ".exe"), each in its engine's folder of bin/ (then the
// same relative path beside the executable and in the resource folder, and the resource
// folder itself); never a program lying flat in bin/, which an earlier version's layout
// left there (app/engine_layout.h moves it). Errors: tool_missing_text.
Result<std::filesystem::path> whisper_cli_path();   // "whisper-cli not found in {data}/bin/whisper"
Result<std::filesystem::path> llama_server_path();  // "llama-server not found in {data}/bin/llama"
// The one-shot runner: llama.cpp's `llama-completion` where the installed release has it
// (newer releases moved the one-shot mode there: their `llama-cli` refuses
// --no-conversation), else `llama-cli` (older releases), else the server program.
Result<std::filesystem::path> llama_cli_path();

// Copies `source` into `target` (created with its parents), recursively, never
// replacing anything that exists at a target path. SQLite databases ("*.db") are
// copied with SQLite's online backup, so their write-ahead logs are folded in; their
// -wal, -shm and -journal files are not copied. The first error ends the copy.
Status copy_dir_merge(const std::filesystem::path& source, const std::filesystem::path& target);

// Renames an SQLite database together with its -wal and -shm files; nothing is moved
// when a file of the target name (or its -wal/-shm) exists; a half move is undone.
Status move_database(const std::filesystem::path& from, const std::filesystem::path& to);

// Temporary files of the data folder's atomic writes (the listening dictionary's, the local
// servers' key's: ".NAME.tmp-XXXXXX") younger than this may be writes in progress in another
// process of ours; older ones were left by a process killed in the middle of its write.
inline constexpr std::chrono::seconds kWriteLeftoverAge{60};

// Removes what killed writers left in `data_dir` (platform::remove_replace_leftovers with
// kWriteLeftoverAge), at a start of the program; logs how many went. Other programs'
// folders, which vorda also writes files into, are never swept.
void remove_write_leftovers(const std::filesystem::path& data_dir);

// The log folder: the local application-data folder (XDG state home), then
// "app.vorda", then "logs".
Result<std::filesystem::path> log_dir();

// Opens the log (log::init) in the log folder, which it makes first (0700) where it is
// missing; fails only when there is no log folder to resolve.
Status open_log(bool also_stderr);

// The last 24,000 bytes of the current log file "vorda.log" (else of the newest "*.log"
// by modification time), starting at a UTF-8 character boundary; the empty text when
// there is no log or it cannot be read or is not UTF-8.
std::string diagnostic_log_tail();

// The MCP mode's own choice of data folder, which creates, moves and copies nothing:
// "app.vorda" when it holds "vorda.db" or "brimcote.db"; else the older brimcote folder
// when that holds "brimcote.db" or "fenlow.db"; else "app.vorda".
Result<std::filesystem::path> mcp_data_dir();
// The first of "vorda.db", "brimcote.db", "fenlow.db" present in `data_dir`, else
// "vorda.db" there.
std::filesystem::path mcp_db_path(const std::filesystem::path& data_dir);

}  // namespace vorda::runtime
