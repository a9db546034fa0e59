// Test support: every test process runs with its own HOME, APPDATA, XDG_* and TMPDIR
// folders, so tests can run in parallel and never touch the real home folder.
#pragma once

#include <filesystem>
#include <string>

namespace vorda::testing {

// The fresh root folder made for this test process (removed when the process ends).
const std::filesystem::path& process_root();

// A fresh, empty folder below the process root; each call gives a new one.
std::filesystem::path fresh_dir(const std::string& hint = "t");

// Paths into the source and build trees.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

// Writes `text` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

}  // namespace vorda::testing
