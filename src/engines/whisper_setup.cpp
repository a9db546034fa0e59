/*
 * Gets the speech engine and its model onto the disk and reports how far it is.
 * ensure_whisper_setup holds the installer lock for its whole run and fetches only the piece that
 * does not resolve yet: the engine archive is downloaded, unpacked into a scratch folder and
 * copied flat, the model is downloaded and checked for size. Both pieces share one percent scale,
 * the engine up to 35 and the model from 40 to 99, so 100 is sent only once both resolve. The
 * download, unpack and copy helpers take names and ranges as arguments, so that another installer
 * can use them for its own files.
 */
#include "engines/whisper_setup.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include "engines/install_files.h"
#include "net/download.h"
#include "platform/process.h"
#include "runtime/data_dir.h"
#include "runtime/state.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::engines {
namespace fs = std::filesystem;

namespace {

// The floor for a model file: a shorter body is taken for something else saved under the model's
// name. Exactly 1,000,000 bytes still passes.
constexpr std::uint64_t kMinModelBytes = 1'000'000;

// Copies one file over `target`, readable by its owner and (programs) executable.
// Copies beside the target, then renames the copy over it: a running engine keeps the
// program and libraries it loaded (writing into them in place fails for a running program,
// "Text file busy", and crashes a process that maps a library being rewritten).
Status copy_over(const fs::path& from, const fs::path& target, bool program) {
  // One error code runs through all steps, and each step is skipped once it is set. So only a
  // complete copy is renamed, and a failure removes the copy and leaves the old target alone. For
  // `whisper-cli` the copy is `.whisper-cli.new`; in the same folder the rename stays within one
  // file system.
  std::error_code ec;
  const fs::path copy = target.parent_path() / ("." + target.filename().string() + ".new");
  fs::copy_file(from, copy, fs::copy_options::overwrite_existing, ec);
  // The mode (0755) is set before the rename, so the target never appears under its name without
  // the right to execute.
  if (!ec && program) {
    fs::permissions(copy,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
  }
  if (!ec) fs::rename(copy, target, ec);
  if (ec) {
    remove_quietly(copy);
    return err(ec.message());
  }
  return {};
}

void emit_whisper_setup(const runtime::App& app, std::string_view stage, std::uint8_t percent, std::string message) {
  app.emit(kWhisperSetupEvent, json::to_value(SetupProgress{std::string(stage), percent, std::move(message)}));
}

// The scratch folder and the archive are removed only after whisper-cli was found among the copied
// files. A failure before that leaves them, and the next unpack clears the scratch folder itself.
Status install_engine(const runtime::App& app, const InstallOptions& options) {
  auto data = runtime::resolve_data_dir();
  if (!data) return err(data.error());
  const fs::path archive = *data / kWhisperArchive;
  auto emit = [&app](const SetupProgress& p) { emit_whisper_setup(app, p.stage, p.percent, p.message); };
  // The download fills 0 to 35; unpacking and copying send no events and fall in the gap before
  // the model's 40.
  if (auto r = download_with_progress(kWhisperArchive, archive, emit, "bin", 0, 35, options.download_limit); !r) {
    return r;
  }
  auto bin = runtime::bin_dir();
  if (!bin) return err(bin.error());
  auto engine = runtime::whisper_bin_dir();
  if (!engine) return err(engine.error());
  auto extract = unpack_into_scratch(options, archive, *bin, "_extract", "speech engine");
  if (!extract) return err(extract.error());

  // copy_flat only ever sets this to true, so it has to start as false.
  bool found = false;
  if (auto r = copy_engine_files(*extract, *engine, found); !r) return r;
  if (!found) return err("The speech engine download did not include whisper-cli.");
  remove_all_quietly(*extract);
  remove_quietly(archive);
  // `found` is also set by a library whose name merely contains whisper-cli; this asks for the
  // program itself.
  if (!is_file(*engine / "whisper-cli.exe") && !is_file(*engine / "whisper-cli")) {
    return err("The speech engine download did not include whisper-cli.");
  }
  return {};
}

// The model needs no unpacking, so it is downloaded straight to its place. The range ends at 99
// because 100 belongs to emit_whisper_ready.
Status install_model(const runtime::App& app, const InstallOptions& options) {
  auto models = runtime::models_dir();
  if (!models) return err(models.error());
  const fs::path model = *models / kWhisperModelFile;
  auto emit = [&app](const SetupProgress& p) { emit_whisper_setup(app, p.stage, p.percent, p.message); };
  return download_model_with_progress(kWhisperModelFile, model, emit, "model", 40, 99, options.download_limit,
                                      "The speech model download was too small — try again.");
}

}  // namespace

// The pointer only selects the overload and is never read, so a null one will do.
const json::Record<SetupProgress>& json_record(const SetupProgress*) {
  static const json::Record<SetupProgress> r{"SetupProgress",
                                             {
                                                 json::field("stage", &SetupProgress::stage),
                                                 json::field("percent", &SetupProgress::percent),
                                                 json::field("message", &SetupProgress::message),
                                             }};
  return r;
}

std::recursive_mutex& installer_lock() {
  static std::recursive_mutex mu;
  return mu;
}

void emit_whisper_ready(const runtime::App& app) { emit_whisper_setup(app, "done", 100, "Whisper is ready."); }

// Asked twice by ensure_whisper_setup: first to skip the work, at the end to confirm it.
bool whisper_ready() {
  return runtime::whisper_cli_path().ok() && runtime::resolve_resource(std::string("models/") + kWhisperModelFile).ok();
}

// `total` must not be zero; download_with_progress returns before the call in that case. Half of a
// download from 40 to 99 gives 0.5 × 59 = 29.5, cut to 29, so 69.
std::uint8_t download_percent(std::uint64_t done, std::uint64_t total, std::uint8_t first, std::uint8_t last) {
  float step = static_cast<float>(done) / static_cast<float>(total) *
               static_cast<float>(static_cast<int>(last) - static_cast<int>(first));
  step = std::clamp(step, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(first + static_cast<unsigned>(step));
}

Status download_with_progress(std::string_view name, const fs::path& destination, const ProgressEmitter& emit,
                              std::string_view stage, std::uint8_t first, std::uint8_t last,
                              std::chrono::milliseconds time_limit) {
  // The percent last sent. An event goes out only when the whole number changes, however often the
  // download reports; a range that starts at 0 therefore stays silent until 1.
  std::uint8_t shown = 0;
  auto progress = [&](std::uint64_t done, std::uint64_t total) {
    if (total == 0) return;
    const std::uint8_t percent = download_percent(done, total, first, last);
    if (percent == shown) return;
    shown = percent;
    if (emit) emit(SetupProgress{std::string(stage), percent, fmt::format("Downloading… {}%", percent)});
  };
  return net::download_pinned(name, destination, progress, time_limit);
}

Status download_model_with_progress(std::string_view name, const fs::path& destination, const ProgressEmitter& emit,
                                    std::string_view stage, std::uint8_t first, std::uint8_t last,
                                    std::chrono::milliseconds time_limit, std::string_view too_small) {
  if (auto r = download_with_progress(name, destination, emit, stage, first, last, time_limit); !r) return r;
  std::error_code ec;
  const auto size = fs::file_size(destination, ec);
  // A size that cannot be read counts as too small. The file has to go, because whisper_ready asks
  // only whether the model's path resolves and would take the stub for the model next time.
  if (!ec && size >= kMinModelBytes) return {};
  remove_quietly(destination);
  return err(std::string(too_small));
}

Result<fs::path> unpack_into_scratch(const InstallOptions& options, const fs::path& archive, const fs::path& bin,
                                     std::string_view scratch, std::string_view what) {
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return err(ec.message());
  const fs::path folder = bin / scratch;
  // Leftovers of an interrupted run would be copied along with the new files, since copy_flat
  // takes matches at any depth.
  remove_all_quietly(folder);
  fs::create_directory(folder, ec);
  if (ec) return err(ec.message());
  auto code = unpack_archive(options, archive, folder);
  // Here the program could not be run, and the reason goes into the text; a failure code after a
  // run gets the shorter text below.
  if (!code) return err(fmt::format("Could not unpack the {}: {}", what, code.error()));
  if (*code != 0) return err(fmt::format("Could not unpack the {} download.", what));
  return folder;
}

Result<int> unpack_archive(const InstallOptions& options, const fs::path& archive, const fs::path& folder) {
  platform::ProcessOptions po;
  po.lower_priority = false;
  auto run = platform::run_process({options.unpack_program, "-xf", archive.string(), "-C", folder.string()},
                                   options.unpack_limit, po);
  if (!run) return err(run.error());
  // As in a shell, an end by a signal is 128 plus its number: signal 15 gives 143, and a time-out
  // without a signal counts as 9 and gives 137. The result is never 0, which callers read as
  // success.
  if (run->timed_out || run->signal != 0) return 128 + (run->signal == 0 ? 9 : run->signal);
  if (run->exit_code != 0) {
    log::get("setup")->warn("unpacking {} failed ({}): {}", archive.filename().string(), run->exit_code,
                            text::cut_chars(text::lossy_utf8(run->err), 2000));
  }
  return run->exit_code;
}

// `bin` stays the same at each level of the recursion, which flattens the tree: `a/b/libx.so`
// lands in `bin/libx.so`. If two folders hold the same name, the one copied later stays. A failed
// copy ends the walk, and files copied before it remain.
Status copy_flat(const fs::path& source, const fs::path& bin, const std::vector<std::string>& programs,
                 std::string_view marker, bool& found) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return err(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(ec.message());
    const fs::directory_entry& entry = *it;
    std::error_code tec;
    if (entry.is_symlink(tec) && entry.is_directory(tec)) continue;  // never walk out of the folder
    if (entry.is_directory(tec)) {
      if (auto r = copy_flat(entry.path(), bin, programs, marker, found); !r) return r;
      continue;
    }
    // This test follows links, so a link to a library is copied as a full file under the link's
    // name, while a dangling link is passed over.
    if (!entry.is_regular_file(tec)) continue;
    const std::string name = text::lossy_utf8(entry.path().filename().string());
    const bool program = std::any_of(programs.begin(), programs.end(),
                                     [&](const std::string& p) { return text::ascii_iequals(name, p); });
    if (!program && !is_shared_library_name(name)) continue;
    // The target takes the file name's own bytes; the repaired UTF-8 in `name` serves only the
    // comparisons.
    if (auto r = copy_over(entry.path(), bin / entry.path().filename(), program); !r) return r;
    if (name.find(marker) != std::string::npos) found = true;
  }
  return {};
}

Status copy_engine_files(const fs::path& source, const fs::path& bin, bool& found) {
  return copy_flat(source, bin, whisper_program_names(), "whisper-cli", found);
}

void copy_whisper_into_bin() {
  auto tool = runtime::whisper_cli_path();
  auto bin = runtime::whisper_bin_dir();
  if (!tool || !bin) return;
  // An engine already in the folder wins, and its libraries are not refreshed either.
  if (is_file(*bin / "whisper-cli")) return;
  std::error_code ec;
  const fs::path folder = tool->parent_path();
  // Compares the folders' identity on the file system and not their text, so one folder reached by
  // two paths is recognised. If the comparison fails, the copy goes ahead.
  if (fs::equivalent(folder, *bin, ec)) return;
  (void)copy_over(*tool, *bin / "whisper-cli", true);
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code fec;
    if (entry.is_regular_file(fec) && is_shared_library_name(entry.path().filename().string())) {
      (void)copy_over(entry.path(), *bin / entry.path().filename(), false);
    }
  }
}

Status ensure_whisper_setup(const runtime::App& app, const InstallOptions& options) {
  std::lock_guard lock(installer_lock());
  upgrade_engine_layout();
  // The tool may resolve from outside the engine's folder, so a finished setup still gets the
  // copy.
  if (whisper_ready()) {
    copy_whisper_into_bin();
    emit_whisper_ready(app);
    return {};
  }
  emit_whisper_setup(app, "bin", 0, "Downloading the speech engine. This happens once.");
  if (runtime::whisper_cli_path()) {
    copy_whisper_into_bin();
  } else if (auto r = install_engine(app, options); !r) {
    return r;
  }
  // Sent also when the model is already there; the page then goes from 40 straight to 100.
  emit_whisper_setup(app, "model", 40, "Downloading the speech model…");
  if (!runtime::resolve_resource(std::string("models/") + kWhisperModelFile)) {
    if (auto r = install_model(app, options); !r) return r;
  }
  // The steps above show that files were written; this shows that the lookup used at run time
  // finds them.
  if (!whisper_ready()) return err("Whisper installed, but vorda still cannot find it.");
  emit_whisper_ready(app);
  return {};
}

}  // namespace vorda::engines
