/*
 * Transcribes one clip with a child process and returns its text as a single line with the
 * dictionary applied. run_whisper() holds a process-wide lock throughout, picks the arguments for
 * each attempt and passes them to run_whisper_process(), which reports a nonzero exit code as a
 * normal result, so that the caller can choose another attempt. The output of the last attempt
 * goes through join_transcript_lines() before the dictionary sees it.
 */
#include "audio/whisper.h"

#include <fmt/format.h>

#include "dictation/apply.h"
#include "dictation/context_names.h"
#include "engines/local_servers.h"
#include "platform/process.h"
#include "rules/transcript_clean.h"
#include "util/poison_mutex.h"
#include "util/text.h"

namespace vorda::audio {

namespace {

constexpr std::size_t kKeptStdout = 4u << 20;
constexpr std::size_t kKeptStderr = 64u << 10;

PoisonMutex& whisper_lock() {
  // Never deleted, so the lock stays usable while static objects are destroyed at exit.
  static auto* mu = new PoisonMutex("whisper lock poisoned");
  return *mu;
}

std::vector<std::string> args_for(const std::string& model, const std::string& clip, bool gpu,
                                  const std::string& prompt) {
  std::vector<std::string> args{"-m", model, "-f", clip, "-l", "en", "-t", "8"};
  if (gpu) {
    args.insert(args.end(), {"--device", "0"});
  } else {
    args.emplace_back("-ng");
  }
  args.insert(args.end(), {"-np", "-nt"});
  if (!prompt.empty()) args.insert(args.end(), {"--prompt", prompt});
  return args;
}

}  // namespace

Result<WhisperOutput> run_whisper_process(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                          std::chrono::milliseconds time_limit) {
  std::vector<std::string> argv{tool.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions po;
  po.env = {platform::library_path_env(tool.parent_path())};
  auto run = platform::run_process(argv, time_limit, po);
  if (!run.ok()) return err("Failed to run whisper: " + run.error());
  if (run->timed_out) {
    return err(fmt::format("whisper timed out after {}s",
                           std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()));
  }
  WhisperOutput out;
  out.stdout_bytes = std::move(run->out);
  if (out.stdout_bytes.size() > kKeptStdout) out.stdout_bytes.resize(kKeptStdout);
  out.stderr_bytes = std::move(run->err);
  // run_whisper() quotes this text in its error, so the part nearest the failure is the one kept.
  if (out.stderr_bytes.size() > kKeptStderr) out.stderr_bytes.erase(0, out.stderr_bytes.size() - kKeptStderr);
  // Signal 9 gives 137, so a killed tool cannot pass for exit code 0.
  out.exit_code = run->signal != 0 ? 128u + static_cast<std::uint32_t>(run->signal)
                                   : static_cast<std::uint32_t>(run->exit_code);
  return out;
}

namespace {

bool word_char(char32_t c) { return text::is_alphabetic(c) || (c >= '0' && c <= '9'); }

char32_t first_char(std::string_view s) {
  std::size_t i = 0;
  bool ok = true;
  return s.empty() ? U' ' : text::decode_char(s, i, ok);
}

char32_t last_char(std::string_view s) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for "é", bytes C3 A9, it
  // passes A9 and decodes from C3. An empty string gives a blank, which is no word character.
  std::size_t start = s.size();
  while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) --start;
  std::size_t i = start;
  bool ok = true;
  return s.empty() ? U' ' : text::decode_char(s, i, ok);
}

}  // namespace

std::string join_transcript_lines(std::string_view bytes) {
  const std::string text = text::lossy_utf8(bytes);
  std::string out;
  for (auto line : rules::collect_transcript_lines(text)) {
    // collect_transcript_lines trims: whether the raw line began right at the break is read
    // from the bytes before the trimmed line: a line start, or the two blanks that end a
    // timestamp ("]  "; a segment that starts a word brings a third).
    const std::size_t at = static_cast<std::size_t>(line.data() - text.data());
    // In "organ\nization" the second line starts at 6, right after the break, and the result is
    // "organization"; in "organ\n ization" it starts at 7, after a blank, and stays a separate
    // word. The offset holds only while the lines are views into `text`.
    const bool flush_start = at == 0 || text[at - 1] == '\n' || (at >= 3 && text.compare(at - 3, 3, "]  ") == 0);
    const bool continues = !out.empty() && flush_start && word_char(last_char(out)) && word_char(first_char(line));
    if (!out.empty() && !continues) out += ' ';
    out += line;
  }
  return out;
}

Result<std::string> run_whisper(const std::filesystem::path& tool, const std::filesystem::path& model,
                                const std::filesystem::path& clip, const WhisperOptions& options) {
  auto guard = whisper_lock().lock();
  if (!guard.ok()) return std::move(guard).take_error();
  const std::string prompt = dictation::names_prompt();
  const std::string model_text = model.string();
  if (!text::is_valid_utf8(model_text)) return err("bad model path");
  const std::string clip_text = clip.string();
  if (!text::is_valid_utf8(clip_text)) return err("bad wav path");

  const auto gpu = args_for(model_text, clip_text, true, prompt);
  const auto cpu = args_for(model_text, clip_text, false, prompt);

  Result<WhisperOutput> outcome = err("");
  // This branch makes at most two attempts, the other at most three, all under the lock; at the
  // default 240 s each, that can keep other callers waiting for about 12 minutes.
  if (engines::llama_server_healthy(options.chat_port)) {
    outcome = run_whisper_process(tool, cpu, options.time_limit);
    if (!outcome.ok()) return std::move(outcome).take_error();
  } else {
    outcome = run_whisper_process(tool, gpu, options.time_limit);
    // Any trouble in the first run, a timeout included, leads to the processor run; a processor
    // run that cannot start or times out ends the call.
    if (!outcome.ok() || outcome->exit_code != 0) {
      outcome = run_whisper_process(tool, cpu, options.time_limit);
      if (!outcome.ok()) return std::move(outcome).take_error();
    }
  }
  if (outcome->exit_code != 0 && !prompt.empty()) {
    outcome = run_whisper_process(tool, args_for(model_text, clip_text, false, ""), options.time_limit);
    if (!outcome.ok()) return std::move(outcome).take_error();
  }
  if (outcome->exit_code != 0) return err("whisper failed: " + text::lossy_utf8(outcome->stderr_bytes));
  // Words split across output lines are whole again by the time the dictionary is applied.
  return dictation::apply_dictionary(join_transcript_lines(outcome->stdout_bytes));
}

}  // namespace vorda::audio
