// Recording: live sessions (start, pause, resume, end, delete, import), the clips the page
// sends and plays back, the lookback microphone with the hear log, and the computer's own
// sound with the list of microphones.
//
// A session's clips lie in its own folder inside the audio folder, named by the session
// id. Every id that becomes a folder name must be one plain name whose folder is no link
// (it could lead out of the data folder); other ids are refused before anything is
// written. Files are only ever written, read and removed inside the audio folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audio/computer_sound.h"
#include "audio/devices.h"
#include "audio/lookback.h"
#include "audio/pcm.h"
#include "commands/areas.h"
#include "commands/common_args.h"
#include "commands/recording_hooks.h"
#include "dictation/context_names.h"
#include "engines/engine_settings.h"
#include "engines/local_servers.h"
#include "engines/whisper_setup.h"
#include "json/record.h"
#include "json/writer.h"
#include "pipeline/pipeline_start.h"
#include "pipeline/session_finisher.h"
#include "platform/allocator.h"
#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "records/calendar_event.h"
#include "records/views.h"
#include "rules/transcribe_engine.h"
#include "runtime/data_dir.h"
#include "runtime/pipeline_state.h"
#include "store/chunks.h"
#include "store/hear_log.h"
#include "store/notes.h"
#include "store/session_text.h"
#include "store/sessions.h"
#include "store/settings.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/uuid.h"

namespace vorda::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBadSessionId = "Not a valid session id.";
constexpr const char* kOutsideAudio = "audio path is outside vorda's audio folder";
// The largest audio file the page may read whole.
constexpr std::uint64_t kMaxAudioFileBytes = 2048ull << 20;
constexpr std::int64_t kLookbackMaxSecs = 3600;

// ---- the pipeline's calls ----

std::mutex g_hooks_mu;
std::optional<RecordingHooks> g_hooks;

void start_pipeline(runtime::App& app, const std::shared_ptr<store::Db>& db) {
  const RecordingHooks hooks = recording_hooks();
  if (hooks.start_pipeline)
    hooks.start_pipeline(app, db);
  else
    commands_log()->info("the note pipeline is not built yet; not started");
}

void spawn_session_finisher(runtime::App& app, const std::shared_ptr<store::Db>& db, const std::string& id) {
  const RecordingHooks hooks = recording_hooks();
  if (hooks.spawn_session_finisher)
    hooks.spawn_session_finisher(app, db, id);
  else
    commands_log()->info("the session finisher is not built yet; {} is not finished", id);
}

void touch_transcript_activity() {
  const RecordingHooks hooks = recording_hooks();
  if (hooks.touch_transcript_activity) hooks.touch_transcript_activity();
}

// ---- answers ----

std::string session_json(const records::SessionDetail& s) { return json::to_text(s); }

Answer answer_session(store::Db& db, const std::string& id) {
  return Answer::from(store::get_session(db, id), session_json);
}

// Answers from this size on ask for huge pages.
constexpr std::size_t kHugePagesFrom = 64u << 20;

// Bytes as a JSON array of numbers, written straight as text.
class ByteArrayWriter {
 public:
  // Reserves room for the longest text `expected` bytes can take (three digits and a comma
  // each), so that the text is never moved as it grows: the system hands out the room's
  // memory only as the text reaches it, so the answer holds what it holds and no more (an
  // hour of recording, 115 MB, takes about 415 MB of text). A room the process cannot have
  // fails here, before anything is read.
  explicit ByteArrayWriter(std::size_t expected) {
    out_.reserve(2 + 4 * expected);
    if (out_.capacity() >= kHugePagesFrom) platform::prefer_huge_pages(out_.data(), out_.capacity());
    out_.push_back('[');
  }
  void append(std::span<const std::uint8_t> bytes) {
    // Each byte's digits and a comma, four bytes copied and as many kept as it takes.
    struct Entry {
      char text[4];
      std::uint8_t size;
    };
    static const auto entries = [] {
      std::array<Entry, 256> t{};
      for (int v = 0; v < 256; ++v) {
        const std::string s = std::to_string(v) + ",";
        auto& e = t[static_cast<std::size_t>(v)];
        std::memcpy(e.text, s.data(), s.size());
        e.size = static_cast<std::uint8_t>(s.size());
      }
      return t;
    }();
    constexpr std::size_t kStep = 16 * 1024;
    char text[kStep * 4];
    for (std::size_t at = 0; at < bytes.size(); at += kStep) {
      char* p = text;
      for (const std::uint8_t b : bytes.subspan(at, std::min(kStep, bytes.size() - at))) {
        std::memcpy(p, entries[b].text, 4);
        p += entries[b].size;
      }
      out_.append(text, static_cast<std::size_t>(p - text));
    }
  }
  std::string finish() && {
    if (out_.back() == ',')
      out_.back() = ']';  // the comma after the last number
    else
      out_.push_back(']');
    return std::move(out_);
  }

 private:
  std::string out_;
};

std::string byte_array_json(std::span<const std::uint8_t> bytes) {
  ByteArrayWriter w(bytes.size());
  w.append(bytes);
  return std::move(w).finish();
}

std::string errno_text(int e) { return std::strerror(e); }

// ---- the audio folder ----

// A session id that can name a folder of its own: one plain name.
bool plain_folder_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// The session's folder inside the audio folder; made (with the audio folder) when `create`.
// A folder that is a link is refused: it could lead anywhere.
Result<fs::path> session_folder(const std::string& id, bool create) {
  if (!plain_folder_name(id)) return err(kBadSessionId);
  auto audio = runtime::audio_dir();
  if (!audio) return std::move(audio).take_error();
  fs::path folder = *audio / id;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(folder, ec))) return err(kBadSessionId);
  if (create) {
    fs::create_directories(folder, ec);
    if (ec) return err(ec.message());
  }
  return folder;
}

// Writes a clip file, replacing a file of that name; never through a link.
Status write_clip(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(errno_text(errno));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto w = platform::write_all(fd, text); !w) {
    ::close(fd);
    return w;
  }
  if (::close(fd) != 0) return err(errno_text(errno));
  return {};
}

// A clip the page can play: an existing file, not a folder, longer than a WAV header.
bool playable(const std::string& path) {
  std::error_code ec;
  const fs::path p(path);
  if (!fs::is_regular_file(p, ec)) return false;
  const auto size = fs::file_size(p, ec);
  return !ec && size > audio::kWavHeaderBytes;
}

std::vector<std::string> playable_only(std::vector<std::string> paths) {
  std::erase_if(paths, [](const std::string& p) { return !playable(p); });
  return paths;
}

std::string paths_json(const std::vector<std::string>& paths) { return json::to_text(paths); }

// Removes what lies below `folder` and then the folder itself, never following links;
// each removal that fails is logged with its path and the rest goes on.
void remove_tree(const fs::path& folder) {
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) commands_log()->warn("could not list {}: {}", folder.string(), ec.message());
    for (const fs::path& entry : entries) remove_tree(entry);
  }
  if (!fs::remove(folder, ec) && ec) commands_log()->warn("could not remove {}: {}", folder.string(), ec.message());
}

// Removes one clip file of a deleted session when it lies inside the audio folder (the
// file itself, never what a link points at).
void remove_clip_file(const std::string& path, const fs::path& audio_folder) {
  if (path.empty()) return;
  std::error_code ec;
  const fs::path file(path);
  const fs::path parent = fs::canonical(file.parent_path(), ec);
  if (ec) return;  // its folder is gone already
  if (!platform::lies_inside(parent, audio_folder)) {
    commands_log()->info("kept {}: it lies outside the audio folder", path);
    return;
  }
  if (!fs::remove(parent / file.filename(), ec) && ec) commands_log()->warn("could not remove {}: {}", path, ec.message());
}

// ---- live sessions ----

// Sets up the speech engine first where it is missing. A setup that cannot finish (offline,
// a failed or refused download) does not keep anyone from recording: the session is made all
// the same, its clips wait pending, and the transcription worker takes them once the engine
// is in place. The page hears why through "whisper-setup-needed"; the log has the detail.
void set_up_speech_engine(Call& call) {
  if (auto s = engines::ensure_whisper_setup(call.app()); !s) {
    commands_log()->warn("speech engine setup did not finish; the clips wait for it: {}", s.error());
    call.app().emit("whisper-setup-needed", s.error());
  }
}

// A start and a resume each run from their look at the live session to their write under
// this lock, so two calls never leave two sessions live.
std::mutex g_live_mu;

Answer invoke_start_live_session(Call& call, runtime::AppState& state) {
  const std::shared_ptr<store::Db> db = state.db;

  const std::string engine = rules::transcribe_engine_for_jobs(engines::load_think_jobs(*db).jobs);
  auto stored = store::get_transcribe_engine_setting(*db);
  if (!stored) return Answer::fail(stored.error());
  if (*stored != engine) {
    if (auto s = store::set_setting(*db, "transcribe_engine", engine); !s) return Answer::fail(s.error());
  }
  if (engine == "whisper") set_up_speech_engine(call);
  touch_transcript_activity();
  runtime::set_live_session_active(true);
  engines::spawn_llm_prewarm();

  std::string id;
  {
    std::lock_guard lock(g_live_mu);
    auto live = store::get_live_session(*db);
    if (!live) return Answer::fail(live.error());
    if (live->has_value()) return Answer::success(session_json(**live));
    id = uuid_v4();
    if (auto s = store::insert_live_session(*db, id, timefmt::now_rfc3339(), engine); !s)
      return Answer::fail(s.error());
  }
  start_pipeline(call.app(), db);
  return answer_session(*db, id);
}

Answer invoke_pause_live_session(Call&, runtime::AppState& state, const IdArgs& args) {
  store::Db& db = *state.db;
  if (auto s = store::set_session_status(db, args.id, "paused"); !s) return Answer::fail(s.error());
  return answer_session(db, args.id);
}

Answer invoke_resume_live_session(Call&, runtime::AppState& state, const IdArgs& args) {
  store::Db& db = *state.db;
  touch_transcript_activity();
  runtime::set_live_session_active(true);
  engines::spawn_llm_prewarm();
  {
    std::lock_guard lock(g_live_mu);
    auto live = store::get_live_session(db);
    if (!live) return Answer::fail(live.error());
    if (live->has_value() && (*live)->id != args.id) {
      if (auto s = store::set_session_status(db, (*live)->id, "paused"); !s) return Answer::fail(s.error());
    }
    if (auto s = store::set_session_status(db, args.id, "live"); !s) return Answer::fail(s.error());
  }
  return answer_session(db, args.id);
}

Answer invoke_end_live_session(Call& call, runtime::AppState& state, const IdArgs& args) {
  const std::shared_ptr<store::Db> db = state.db;
  if (auto s = store::set_session_status(*db, args.id, "ended"); !s) return Answer::fail(s.error());
  start_pipeline(call.app(), db);
  spawn_session_finisher(call.app(), db, args.id);
  return answer_session(*db, args.id);
}

Answer invoke_get_live_session(Call&, runtime::AppState& state) {
  auto live = store::get_live_session(*state.db);
  if (!live) return Answer::fail(live.error());
  return live->has_value() ? Answer::success(session_json(**live)) : Answer::null();
}

Answer invoke_get_session(Call&, runtime::AppState& state, const IdArgs& args) {
  return answer_session(*state.db, args.id);
}

Answer invoke_list_sessions(Call&, runtime::AppState& state) {
  return Answer::from(store::list_sessions(*state.db),
                      [](const std::vector<records::SessionListItem>& v) { return json::to_text(v); });
}

Answer invoke_delete_session(Call& call, runtime::AppState& state, const IdArgs& args) {
  store::Db& db = *state.db;

  auto session = store::get_session(db, args.id);
  if (!session) return Answer::fail(session.error());
  if (session->status == "live" || session->status == "paused") return Answer::fail("End the session first.");
  if (!plain_folder_name(args.id)) return Answer::fail(kBadSessionId);

  auto paths = store::list_session_audio_paths(db, args.id);
  if (!paths) commands_log()->warn("clips of session {} not listed: {}", args.id, paths.error());
  if (auto s = store::delete_session_rows(db, args.id); !s) return Answer::fail(s.error());

  if (auto audio = runtime::audio_dir(); audio) {
    std::error_code ec;
    const fs::path audio_folder = fs::canonical(*audio, ec);
    if (!ec) {
      if (paths)
        for (const std::string& p : *paths) remove_clip_file(p, audio_folder);
      remove_tree(audio_folder / args.id);
    } else {
      commands_log()->warn("audio folder {} not found: {}", audio->string(), ec.message());
    }
  }
  call.app().emit("session-updated", args.id);
  return Answer::null();
}

struct CreateImportSessionArgs {
  std::string title;
};
const json::Record<CreateImportSessionArgs>& json_record(const CreateImportSessionArgs*) {
  using R = CreateImportSessionArgs;
  static const json::Record<R> r{"CreateImportSessionArgs", {json::field("title", &R::title)}};
  return r;
}

Answer invoke_create_import_session(Call& call, runtime::AppState& state, const CreateImportSessionArgs& args) {
  const std::shared_ptr<store::Db> db = state.db;

  set_up_speech_engine(call);
  start_pipeline(call.app(), db);
  runtime::set_live_session_active(true);
  engines::spawn_llm_prewarm();
  const std::string id = uuid_v4();
  if (auto s = store::insert_import_session(*db, id, timefmt::now_rfc3339(), args.title); !s)
    return Answer::fail(s.error());
  return answer_session(*db, id);
}

Answer invoke_set_scratch_pad(Call&, runtime::AppState& state, const SessionTextArgs& args) {
  store::Db& db = *state.db;
  if (auto s = store::store_scratch_pad(db, args.session_id, args.text); !s) return Answer::fail(s.error());
  return answer_session(db, args.session_id);
}

struct SetSessionTitleArgs {
  std::string id;
  std::string title;
};
const json::Record<SetSessionTitleArgs>& json_record(const SetSessionTitleArgs*) {
  using R = SetSessionTitleArgs;
  static const json::Record<R> r{"SetSessionTitleArgs", {json::field("id", &R::id), json::field("title", &R::title)}};
  return r;
}

Answer invoke_set_session_title(Call&, runtime::AppState& state, const SetSessionTitleArgs& args) {
  store::Db& db = *state.db;
  if (auto s = store::store_session_title(db, args.id, args.title); !s) return Answer::fail(s.error());
  return answer_session(db, args.id);
}

struct AttachCalendarArgs {
  std::string session_id;
  std::optional<records::CalendarEvent> event;
};
const json::Record<AttachCalendarArgs>& json_record(const AttachCalendarArgs*) {
  using R = AttachCalendarArgs;
  static const json::Record<R> r{"AttachCalendarArgs",
                                 {json::field("sessionId", &R::session_id),
                                  json::field("event", &R::event)}};
  return r;
}

Answer invoke_attach_calendar(Call&, runtime::AppState& state, const AttachCalendarArgs& args) {
  store::Db& db = *state.db;

  if (!args.event.has_value()) {
    dictation::remember_context_names("job", {}, dictation::kJobWeight);
    dictation::set_session_names(std::nullopt);
    if (auto s = store::set_session_calendar_json(db, args.session_id, ""); !s) return Answer::fail(s.error());
    return answer_session(db, args.session_id);
  }
  const records::CalendarEvent& e = *args.event;
  std::vector<std::string> names = e.people;
  if (e.projectName) names.push_back(*e.projectName);
  dictation::remember_context_names("job", names, dictation::kJobWeight);
  dictation::set_session_names(names);
  if (auto s = store::set_session_calendar_json(db, args.session_id, records::write_calendar_event_json(e)); !s)
    return Answer::fail(s.error());
  // The store keeps the stored title when the event's is blank.
  if (auto s = store::store_session_title(db, args.session_id, e.title); !s)
    commands_log()->warn("title of session {} not set from its event: {}", args.session_id, s.error());
  return answer_session(db, args.session_id);
}

// ---- clips ----

struct IngestChunkArgs {
  std::string session_id;
  std::int64_t seq = 0;
  std::vector<std::uint8_t> wav_bytes;
  std::int64_t duration_secs = 0;
  std::optional<std::vector<std::uint8_t>> system_wav_bytes;
};
const json::Record<IngestChunkArgs>& json_record(const IngestChunkArgs*) {
  using R = IngestChunkArgs;
  static const json::Record<R> r{"IngestChunkArgs",
                                 {json::field("sessionId", &R::session_id),
                                  json::field("seq", &R::seq),
                                  json::field("wavBytes", &R::wav_bytes),
                                  json::field("durationSecs", &R::duration_secs),
                                  json::field("systemWavBytes", &R::system_wav_bytes)}};
  return r;
}

Answer invoke_ingest_chunk(Call& call, runtime::AppState& state, const IngestChunkArgs& args) {
  if (auto folder = session_folder(args.session_id, false); !folder) return Answer::fail(folder.error());
  const std::shared_ptr<store::Db> db = state.db;

  start_pipeline(call.app(), db);
  touch_transcript_activity();
  engines::spawn_llm_prewarm();

  const std::string clip_id = uuid_v4();
  auto folder = session_folder(args.session_id, true);
  if (!folder) return Answer::fail(folder.error());
  const fs::path mic = *folder / fmt::format("chunk-{:06}-{}.wav", args.seq, clip_id);
  if (auto s = write_clip(mic, args.wav_bytes); !s) return Answer::fail(s.error());
  std::string them_path;
  if (args.system_wav_bytes.has_value() && !args.system_wav_bytes->empty()) {
    const fs::path them = *folder / fmt::format("chunk-{:06}-{}-them.wav", args.seq, clip_id);
    if (auto s = write_clip(them, *args.system_wav_bytes); !s) return Answer::fail(s.error());
    them_path = them.string();
  }
  return Answer::from(store::add_chunk(*db, clip_id, args.session_id, args.seq, mic.string(), timefmt::now_rfc3339(),
                                       args.duration_secs, them_path, ""));
}

Answer invoke_list_session_audio(Call&, runtime::AppState& state, const IdArgs& args) {
  auto paths = store::list_session_audio_paths(*state.db, args.id);
  if (!paths) return Answer::fail(paths.error());
  return Answer::success(paths_json(playable_only(std::move(*paths))));
}

Answer invoke_list_note_audio(Call&, runtime::AppState& state, const IdArgs& args) {
  store::Db& db = *state.db;
  auto note = store::get_note(db, args.id);
  if (!note) return Answer::fail(note.error());
  if (!text::is_blank(note->audio_path) && playable(note->audio_path))
    return Answer::success(paths_json({note->audio_path}));
  if (!text::is_blank(note->session_id)) {
    auto paths = store::list_session_audio_paths(db, note->session_id);
    if (!paths) return Answer::fail(paths.error());
    return Answer::success(paths_json(playable_only(std::move(*paths))));
  }
  return Answer::success("[]");
}

struct ReadAudioFileArgs {
  std::string path;
};
const json::Record<ReadAudioFileArgs>& json_record(const ReadAudioFileArgs*) {
  using R = ReadAudioFileArgs;
  static const json::Record<R> r{"ReadAudioFileArgs", {json::field("path", &R::path)}};
  return r;
}

Answer invoke_read_audio_file(Call&, const ReadAudioFileArgs& args) {
  auto audio = runtime::audio_dir();
  if (!audio) return Answer::fail(audio.error());
  std::error_code ec;
  const fs::path folder = fs::canonical(*audio, ec);
  if (ec) return Answer::fail(ec.message());
  const fs::path file = fs::canonical(fs::path(args.path), ec);
  if (ec) return Answer::fail("audio not found: " + ec.message());
  if (!platform::lies_inside(file, folder)) return Answer::fail(kOutsideAudio);

  // Only a regular file is read (a named pipe there would block the call for ever), in one
  // pass, and nothing over the limit (its answer alone would take several times its size).
  auto opened = platform::RegularFile::open(file);
  if (!opened) {
    if (opened.error() == platform::kNotRegularFileText)
      return Answer::fail(file.filename().string() + " is not a regular file");
    return Answer::fail(opened.error());
  }
  auto too_large = [&](std::uint64_t bytes) {
    return Answer::fail(fmt::format("{} is too large to read ({}; the limit is {})", file.filename().string(),
                                    platform::megabytes_text(bytes), platform::megabytes_text(kMaxAudioFileBytes)));
  };
  if (opened->size() > kMaxAudioFileBytes) return too_large(opened->size());
  // The file as it was when opened: a recording still being written is read to that size
  // and no further, however fast it grows.
  ByteArrayWriter out(static_cast<std::size_t>(opened->size()));
  auto read = opened->read_pieces(opened->size(), [&out](std::string_view piece) {
    out.append(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
  });
  if (!read) return Answer::fail(read.error());
  return Answer::success(std::move(out).finish());
}

// ---- the lookback microphone and the hear log ----

void use_live_label(const records::MicInputSettings& settings) {
  const std::string label = text::trim(settings.liveLabel);
  audio::set_lookback_device(label.empty() ? std::nullopt : std::optional<std::string>(label));
}

Answer invoke_start_lookback_mic(Call&, runtime::AppState& state) {
  use_live_label(audio::get_mic_input_settings(*state.db));
  return Answer::from(audio::spawn_lookback_mic());
}

Answer invoke_stop_lookback_mic(Call&) {
  audio::stop_lookback_mic();
  return Answer::null();
}

Answer invoke_lookback_mic_held_secs(Call&) {
  std::string out;
  json::write_f64(out, audio::lookback_mic_held_secs());
  return Answer::success(std::move(out));
}

Answer invoke_lookback_mic_status(Call&) { return Answer::success(json::to_text(audio::lookback_mic_status())); }

Answer invoke_append_hear_log(Call&, runtime::AppState& state, const TextArgs& args) {
  return Answer::from(store::insert_hear_log(*state.db, args.text, timefmt::now_rfc3339()));
}

Answer invoke_get_mic_input_settings(Call&, runtime::AppState& state) {
  return Answer::success(json::to_text(audio::get_mic_input_settings(*state.db)));
}

struct MicInputSettingsArgs {
  records::MicInputSettings settings;
};
const json::Record<MicInputSettingsArgs>& json_record(const MicInputSettingsArgs*) {
  using R = MicInputSettingsArgs;
  static const json::Record<R> r{"MicInputSettingsArgs", {json::field("settings", &R::settings)}};
  return r;
}

Answer invoke_set_mic_input_settings(Call&, runtime::AppState& state, const MicInputSettingsArgs& args) {
  store::Db& db = *state.db;
  if (auto s = audio::save_mic_input_settings(db, args.settings); !s) return Answer::fail(s.error());
  const records::MicInputSettings saved = audio::get_mic_input_settings(db);
  use_live_label(saved);
  if (audio::lookback_mic_running()) {
    audio::stop_lookback_mic();
    if (auto s = audio::spawn_lookback_mic(); !s) return Answer::fail(s.error());
  }
  return Answer::success(json::to_text(saved));
}

// Seconds from the oldest hear-log line of the last `secs` seconds until now; 0 when none.
double hear_span(store::Db& db, std::uint32_t secs) {
  const auto back = std::chrono::seconds(std::min<std::int64_t>(secs, kLookbackMaxSecs));
  auto span = store::hear_log_span_secs(db, timefmt::rfc3339(timefmt::now() - back));
  return span ? *span : 0.0;
}

struct LookbackArgs {
  std::string session_id;
  std::uint32_t secs = 0;
};
const json::Record<LookbackArgs>& json_record(const LookbackArgs*) {
  using R = LookbackArgs;
  static const json::Record<R> r{"LookbackArgs",
                                 {json::field("sessionId", &R::session_id),
                                  json::field("secs", &R::secs)}};
  return r;
}

Answer invoke_seed_hear_lookback(Call&, runtime::AppState& state, const LookbackArgs& args) {
  store::Db& db = *state.db;
  audio::HearResult result;
  result.hear_secs = hear_span(db, args.secs);
  if (auto s = store::seed_session_from_hear_log(db, args.session_id, args.secs); !s) return Answer::fail(s.error());
  return Answer::success(json::to_text(result));
}

Answer invoke_ingest_lookback(Call& call, runtime::AppState& state, const LookbackArgs& args) {
  if (auto folder = session_folder(args.session_id, false); !folder) return Answer::fail(folder.error());
  const std::shared_ptr<store::Db> db = state.db;

  start_pipeline(call.app(), db);
  touch_transcript_activity();
  engines::spawn_llm_prewarm();

  audio::HearResult result;
  result.hear_secs = hear_span(*db, args.secs);
  if (auto s = store::seed_session_from_hear_log(*db, args.session_id, args.secs); !s) return Answer::fail(s.error());
  result.held_secs = audio::lookback_mic_held_secs();

  const std::vector<audio::LookbackClip> clips = audio::lookback_wav(args.secs);
  std::vector<std::int64_t> durations;
  for (const audio::LookbackClip& c : clips) durations.push_back(c.secs);
  const std::vector<std::string> stamps = audio::lookback_window_start(durations, timefmt::now());

  auto folder = session_folder(args.session_id, true);
  if (!folder) return Answer::fail(folder.error());
  for (std::size_t j = 0; j < clips.size(); ++j) {
    const std::string clip_id = uuid_v4();
    const fs::path file = *folder / fmt::format("chunk-{:06}-{}.wav", j, clip_id);
    if (auto s = write_clip(file, clips[j].wav); !s) return Answer::fail(s.error());
    if (auto s = store::add_chunk(*db, clip_id, args.session_id, static_cast<std::int64_t>(j), file.string(), stamps[j],
                                  clips[j].secs, "", "lookback");
        !s)
      return Answer::fail(s.error());
    result.chunks += 1;
    result.duration_secs += clips[j].secs;
  }
  return Answer::success(json::to_text(result));
}

// ---- the computer's sound and the microphones ----

struct StartComputerLoopbackArgs {
  std::optional<std::uint32_t> pid;
};
const json::Record<StartComputerLoopbackArgs>& json_record(const StartComputerLoopbackArgs*) {
  using R = StartComputerLoopbackArgs;
  static const json::Record<R> r{"StartComputerLoopbackArgs", {json::field("pid", &R::pid)}};
  return r;
}

Answer invoke_start_computer_loopback(Call&, const StartComputerLoopbackArgs& args) {
  // The capture always takes the whole computer's sound; the process id is read only.
  return Answer::from(audio::start_computer_loopback(args.pid));
}

Answer invoke_stop_computer_loopback(Call&) {
  audio::stop_computer_loopback();
  return Answer::null();
}

Answer invoke_drain_computer_loopback(Call&) {
  return Answer::success(byte_array_json(audio::drain_computer_loopback()));
}

Answer invoke_computer_loopback_running(Call&) { return Answer::flag(audio::computer_loopback_running()); }

Answer invoke_list_computer_audio_apps(Call&) {
  return Answer::from(audio::list_computer_audio_apps(),
                      [](const std::vector<audio::AudioApp>& v) { return json::to_text(v); });
}

Answer invoke_list_audio_input_devices(Call&) {
  return Answer::from(audio::list_audio_input_devices(),
                      [](const std::vector<audio::CaptureDevice>& v) { return json::to_text(v); });
}

constexpr CommandEntry kRecordingCommands[] = {
    {"append_hear_log", run<invoke_append_hear_log>},
    {"attach_calendar", run<invoke_attach_calendar>},
    {"computer_loopback_running", invoke_computer_loopback_running},
    {"create_import_session", run<invoke_create_import_session>},
    {"delete_session", run<invoke_delete_session>},
    {"drain_computer_loopback", invoke_drain_computer_loopback},
    {"end_live_session", run<invoke_end_live_session>},
    {"get_live_session", run<invoke_get_live_session>},
    {"get_mic_input_settings", run<invoke_get_mic_input_settings>},
    {"get_session", run<invoke_get_session>},
    {"ingest_chunk", run<invoke_ingest_chunk>},
    {"ingest_lookback", run<invoke_ingest_lookback>},
    {"list_audio_input_devices", invoke_list_audio_input_devices},
    {"list_computer_audio_apps", invoke_list_computer_audio_apps},
    {"list_note_audio", run<invoke_list_note_audio>},
    {"list_session_audio", run<invoke_list_session_audio>},
    {"list_sessions", run<invoke_list_sessions>},
    {"lookback_mic_held_secs", invoke_lookback_mic_held_secs},
    {"lookback_mic_status", invoke_lookback_mic_status},
    {"pause_live_session", run<invoke_pause_live_session>},
    {"read_audio_file", run<invoke_read_audio_file>},
    {"resume_live_session", run<invoke_resume_live_session>},
    {"seed_hear_lookback", run<invoke_seed_hear_lookback>},
    {"set_mic_input_settings", run<invoke_set_mic_input_settings>},
    {"set_scratch_pad", run<invoke_set_scratch_pad>},
    {"set_session_title", run<invoke_set_session_title>},
    {"start_computer_loopback", run<invoke_start_computer_loopback>},
    {"start_live_session", run<invoke_start_live_session>},
    {"start_lookback_mic", run<invoke_start_lookback_mic>},
    {"stop_computer_loopback", invoke_stop_computer_loopback},
    {"stop_lookback_mic", invoke_stop_lookback_mic},
};

}  // namespace

RecordingHooks program_recording_hooks() {
  RecordingHooks hooks;
  hooks.start_pipeline = [](runtime::App& app, const std::shared_ptr<store::Db>& db) {
    pipeline::start_pipeline(app, db);
  };
  hooks.spawn_session_finisher = [](runtime::App& app, const std::shared_ptr<store::Db>& db, const std::string& id) {
    // One finisher per session: while one runs, a second end starts none.
    if (!pipeline::start_session_finisher(app, db, id)) commands_log()->debug("no new finisher for {}: one runs already", id);
  };
  hooks.touch_transcript_activity = [] { runtime::touch_transcript_activity(); };
  return hooks;
}

RecordingHooks recording_hooks() {
  std::lock_guard lock(g_hooks_mu);
  return g_hooks ? *g_hooks : program_recording_hooks();
}

void set_recording_hooks(std::optional<RecordingHooks> hooks) {
  std::lock_guard lock(g_hooks_mu);
  g_hooks = std::move(hooks);
}

CommandTable recording_commands() { return kRecordingCommands; }

}  // namespace vorda::commands
