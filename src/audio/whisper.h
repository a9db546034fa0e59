// Speech to text: one WAV clip through the outside tool `whisper-cli` (whisper.cpp) with the
// speech model, as a child process at lower priority. The graphics card is tried first unless
// the local chat server is up (then it has the card); a failure falls back to the processor,
// and a failure with the names prompt is tried once more without it. One run at a time in
// the whole process; each attempt has a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorda::audio {

struct WhisperOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::uint32_t exit_code = 0;  // an end by a signal counts as 128 + the signal
};

struct WhisperOptions {
  std::uint16_t chat_port = 8791;                    // the local chat server's port
  std::chrono::milliseconds time_limit{240'000};     // per attempt
};

// The transcript of a clip, or an error text ("whisper failed: {}", "whisper timed out after
// {}s", "Failed to run whisper: {}", "bad model path", "bad wav path", "whisper lock poisoned").
Result<std::string> run_whisper(const std::filesystem::path& tool, const std::filesystem::path& model,
                                const std::filesystem::path& clip, const WhisperOptions& options = {});

// One attempt: the tool's output and exit code, whatever the code. Output kept is bounded:
// the first 4 MiB of standard output and the last 64 KiB of standard error.
Result<WhisperOutput> run_whisper_process(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                          std::chrono::milliseconds time_limit);

// The tool's standard output (or a server's text) as one line: timestamp prefixes ("…] ")
// cut, lines trimmed, blank lines left out, the rest joined by single blanks; invalid UTF-8
// becomes U+FFFD. A line break inside a word is no blank: a line that starts with a letter
// or digit right after the break (no white space) continues a previous line that ended
// with one (whisper cuts long segments at token boundaries, "organ" + "ization"; text
// without spaces between words, such as Chinese, is joined the same way).
std::string join_transcript_lines(std::string_view bytes);

}  // namespace vorda::audio
