// What a process killed in the middle of an atomic write leaves: a real child process starts
// `platform::replace_file` and is killed with SIGKILL while its first write of the new text is
// under way, so its temporary file stays behind (empty, as the kernel had written nothing yet).
#pragma once

#include <chrono>
#include <filesystem>

namespace vorda::testing {

// Kills a writer of `target` in the middle of its write; the temporary file it left beside
// `target` (empty when the test has failed).
std::filesystem::path leftover_of_killed_writer(const std::filesystem::path& target);

// Sets the file's modification time `age` into the past.
void set_written_ago(const std::filesystem::path& path, std::chrono::seconds age);

}  // namespace vorda::testing
