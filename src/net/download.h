// Checked downloads: the programs and model files vorda installs come only from the
// addresses of one table, over https with certificate checks, and each file must have the
// size and SHA-256 the table pins before it takes its name. Nothing unchecked is ever
// unpacked or run.
//
// A download streams into "<destination with extension 'part'>" through a 64 KiB buffer
// while the hash is computed; a body longer than the pinned size stops at once; at the end
// a size or hash mismatch deletes the partial file and fails. Only a complete, matching
// file is renamed to the destination. A destination that already holds the pinned file is
// reused without a request; any other file there is deleted first.
//
// The table is process-wide; tests replace it with their own (loopback addresses, their own
// hashes and certificate authority).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorda::net {

// One file that may be downloaded: its name (the key callers use and the name in
// messages), its address and what it must be.
struct PinnedFile {
  std::string name;
  std::string url;
  std::string sha256;  // 64 lower-case hex digits; empty: no checked download in this build
  std::uint64_t size = 0;
};

struct DownloadTable {
  std::vector<PinnedFile> files;
  // Certificates to trust instead of the system's store (tests only).
  std::filesystem::path ca_file;

  const PinnedFile* find(std::string_view name) const;
};

// The table of this build: the speech engine, the llama.cpp builds and the model files.
const DownloadTable& builtin_download_table();
// The table in use: the built-in one unless replaced. Safe from any thread.
std::shared_ptr<const DownloadTable> download_table();
// Replaces it (null restores the built-in table).
void set_download_table(std::shared_ptr<const DownloadTable> table);

// Bytes written so far, and the total the peer announced ("Content-Length"; 0 when it
// sent none or an unreadable one).
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::size_t kDownloadPieceBytes = 65'536;

// Downloads the table's file `name` to `destination` (whose folder must exist).
// Errors: "No checked download of {name} in this build." (before any request),
// readable_download_error (the request failed, an error status, a non-https address or
// redirect, a file that cannot be written: the detail goes to the log), "The {name}
// download did not match its checksum — try again." (the file is deleted), or the system's
// text of a file that cannot be renamed.
Status download_pinned(std::string_view name, const std::filesystem::path& destination,
                       const DownloadProgress& progress = {},
                       std::chrono::milliseconds time_limit = std::chrono::seconds(1800));

// "Could not download {name}: {why in plain words}. {what to do}" for what a failed transfer
// or the system said (`detail`): no connection, a server that could not be reached or
// refused the file (with its HTTP status), a time-out, a certificate, a full disk.
std::string readable_download_error(std::string_view name, std::string_view detail);

// The same reading for any transfer: "{why in plain words}. {what to do}" for a failure of
// the connection, the network, a certificate or the disk that `detail` names ("there is no
// connection to the internet. Check the internet connection and try again."; `peer` names
// the other end where it is meant: "the {peer} could not be reached"); empty when the
// detail is none of them.
std::string plain_transfer_failure(std::string_view detail, std::string_view peer);

// Whether the file at `path` has the entry's size and SHA-256.
bool file_matches(const std::filesystem::path& path, const PinnedFile& file);

// The SHA-256 of bytes as lower-case hex.
std::string sha256_hex(std::string_view bytes);

// The SHA-256 of a file as lower-case hex, or the reason it cannot be read.
Result<std::string> file_sha256(const std::filesystem::path& path);

// "{path without extension}.part".
std::filesystem::path partial_path(const std::filesystem::path& destination);

}  // namespace vorda::net
