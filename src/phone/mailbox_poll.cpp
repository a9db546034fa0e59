/*
 * Pulls recorded clips from the phone's mailbox on a thread of its own and stores each as an audio
 * file with a database row. One pass fetches a batch, files the clips one by one, acknowledges
 * those that are settled and publishes the phone's status. A clip that could not be stored stays
 * unacknowledged, so that it is offered again. The current session, the time of its last clip and
 * the sequence number live in the settings, so grouping survives a restart. `MailboxPoller`
 * repeats the passes with pauses in between, and one poller serves the process until its end.
 */
#include "phone/mailbox_poll.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "engines/local_servers.h"
#include "integrations/service_http.h"
#include "json/writer.h"
#include "net/secret_check.h"
#include "phone/pocket.h"
#include "platform/file_replace.h"
#include "platform/process_end.h"
#include "runtime/data_dir.h"
#include "runtime/pipeline_state.h"
#include "runtime/state.h"
#include "store/phone_clips.h"
#include "store/sessions.h"
#include "store/settings.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/text.h"
#include "util/uuid.h"

namespace vorda::phone {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> logger() { return log::get("pocket"); }

timefmt::TimePoint now_of(const PollOptions& o) { return o.clock ? o.clock() : timefmt::now(); }

std::int64_t unix_secs(timefmt::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A stored decimal number (an optional leading sign); absent, unreadable or out of range
// counts as 0.
std::int64_t stored_number(const Result<std::optional<std::string>>& stored) {
  // A failed read counts as 0 too, so a caller that must tell an error from an absent value cannot
  // use this function.
  if (!stored.ok() || !stored->has_value()) return 0;
  std::string_view s = **stored;
  // `from_chars` reads a minus sign but no plus, so one plus is taken off by hand; "++5" counts as
  // 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return 0;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be the number: "12x" gives 0 and not 12.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// A session id that can name a folder of its own: one plain name.
bool plain_folder_name(std::string_view id) {
  // The id is joined to the audio folder's path, where a slash, ".." or an empty name would lead
  // to another folder, and a NUL would end the path early in a system call.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// Creates the file for its owner alone, and fails when the name already exists, even as a symbolic
// link. Success means that the write, the sync and the close all went through.
Status write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(std::strerror(errno));
  if (auto w = platform::write_all(fd, bytes); !w) {
    ::close(fd);
    return w;
  }
  // On the disk before the clip is acknowledged and the mailbox lets it go.
  if (::fsync(fd) != 0) {
    // Closing may overwrite `errno`, so the sync's error is saved first.
    const int e = errno;
    ::close(fd);
    return err(std::strerror(e));
  }
  if (::close(fd) != 0) return err(std::strerror(errno));
  return {};
}

// The clips' ids quoted in a log line: none that holds a secret, and none longer than this.
constexpr std::size_t kQuotedIdChars = 80;

// A failing clip comes back poll after poll: its warning is written once, then counted.
log::RepeatedWarning& ingest_warning() {
  // One instance for the process, so the count carries over from poll to poll.
  static log::RepeatedWarning warning("pocket");
  return warning;
}

std::string over_cap_text(std::size_t cap) {
  // A cap of 67108864 reads "larger than 64 MiB"; one that is no whole number of MiB, such as
  // 1000, is given in bytes.
  if (cap % (std::size_t{1} << 20) == 0) return fmt::format("larger than {} MiB", cap >> 20);
  return fmt::format("larger than {} bytes", cap);
}

// The oversized body is recognized by the wording of the HTTP client's message, so this check must
// change along with that text. A message that does not match goes to `phone_mailbox_error`.
std::string pull_failure_text(const std::string& failure, std::size_t cap) {
  // The client's text for a body over the cap names the URL and the byte count.
  if (failure.rfind("response body for url", 0) == 0 && failure.find(" exceeds ") != std::string::npos)
    return "phone mailbox answer " + over_cap_text(cap);
  return phone_mailbox_error(failure);
}

}  // namespace

const json::Record<PullChunk>& json_record(const PullChunk*) {
  using C = PullChunk;
  // Built on the first call and shared by later ones. The unnamed pointer parameter carries no
  // value and only selects the overload for the type.
  static const json::Record<C> r{"PullChunk",
                                 {
                                     json::field("id", &C::id),
                                     json::field("seq", &C::seq),
                                     json::field("duration_secs", &C::duration_secs),
                                     json::field("wav_b64", &C::wav_b64),
                                 }};
  return r;
}

const json::Record<PullResp>& json_record(const PullResp*) {
  using P = PullResp;
  static const json::Record<P> r{"PullResp",
                                 {
                                     json::field("chunks", &P::chunks, json::defaulted),
                                     json::field("phone_connected", &P::phone_connected, json::defaulted),
                                     json::field("recording", &P::recording, json::defaulted),
                                     json::field("pending", &P::pending, json::defaulted),
                                 }};
  return r;
}

Result<PullResp> pull_resp_from_response(const net::Response& response) {
  return json::from_text<PullResp>(response.body);
}

std::string phone_session_title(timefmt::TimePoint t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = static_cast<std::time_t>(unix_secs(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Hours 0 and 12 both show as 12, and 15:05 local time becomes "03:05 PM".
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("Phone \u00b7 {} {:02}, {:04} {:02}:{:02} {}", kMonths[tm.tm_mon % 12], tm.tm_mday,
                     tm.tm_year + 1900, hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
}

namespace {

// The clip's audio, or why its content can never file.
Result<std::string> clip_audio(const PullChunk& clip, const PollOptions& options) {
  // Judges the size before decoding, so an oversized clip is not unpacked at all. Four characters
  // carry up to three bytes, and padding can hide two: with a cap of 100, 136 characters come to
  // 102 and pass, while 140 come to 105 and fail. The exact size is checked after decoding.
  if (clip.wav_b64.size() / 4 * 3 > options.max_clip_bytes + 2)
    return err("bad audio from phone: " + over_cap_text(options.max_clip_bytes));
  auto bytes = decode_base64(clip.wav_b64);
  if (!bytes) return err("bad audio from phone: " + bytes.error());
  if (bytes->size() > options.max_clip_bytes)
    return err("bad audio from phone: " + over_cap_text(options.max_clip_bytes));
  if (bytes->size() < 100) return err("empty audio from phone");
  return bytes;
}

// Keeps what a clip that can never file brought, under a name of our own, and records it as
// rejected; a file written for a clip that could not be recorded goes again.
Result<ClipFiling> keep_rejected_clip(store::Db& db, const PullChunk& clip, const std::string& reason,
                                      std::int64_t now_secs) {
  // Keeps the original reason in front, so the log shows both why the clip was bad and why it
  // could not be kept.
  auto failed = [&](const std::string& why) { return err(reason + "; the clip could not be kept: " + why); };
  auto audio = runtime::audio_dir();
  if (!audio) return failed(audio.error());
  const fs::path folder = *audio / kRejectedClipsFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failed(ec.message());
  // The name is random because the clip's id is the mailbox's text and must not shape a path. The
  // base64 text is stored as it came, since decoding it may be the very thing that failed.
  const fs::path file = folder / (uuid_v4() + ".b64");
  if (auto s = write_new_file(file, clip.wav_b64); !s) return failed(s.error());
  if (auto s = store::add_rejected_phone_clip(db, clip.id, reason, file.string(), now_secs); !s) {
    // The result of the removal is ignored, so the error reported is the database's.
    fs::remove(file, ec);
    return failed(s.error());
  }
  return ClipFiling{ClipFiling::How::Rejected, reason, file};
}

}  // namespace

// A returned ClipFiling means the clip is settled and may be acknowledged; an error means it has
// to be offered again. Bad content therefore goes to `keep_rejected_clip`, while trouble with the
// settings, the disk or the database is returned as an error.
Result<ClipFiling> file_phone_clip(store::Db& db, const PullChunk& clip, const PollOptions& options) {
  const timefmt::TimePoint now = now_of(options);
  const std::int64_t now_secs = unix_secs(now);

  // Offered again after a lost acknowledgement: acknowledged again, not filed twice.
  auto filed = store::phone_clip_filed(db, clip.id, now_secs);
  if (!filed) return std::move(filed).take_error();
  if (*filed) return ClipFiling{ClipFiling::How::SeenBefore};

  auto bytes = clip_audio(clip, options);
  if (!bytes) return keep_rejected_clip(db, clip, bytes.error(), now_secs);

  // Repeated and rejected clips have returned by now, so only a new clip with usable audio marks
  // the session active and prewarms the model.
  runtime::set_last_transcript_activity(now_secs);
  runtime::set_live_session_active(true);
  if (options.prewarm)
    options.prewarm();
  else
    engines::spawn_llm_prewarm();

  auto session_id = store::get_setting(db, kSessionIdKey);
  if (!session_id) return std::move(session_id).take_error();
  const std::int64_t last_at = stored_number(store::get_setting(db, kSessionAtKey));
  std::string session = session_id->value_or("");
  // The subtraction is done in 128 bits because a stored time near the limits of 64 bits would
  // overflow it. An absent time counts as 0 and so reads as a long gap. The stored time moves with
  // each clip, so the gap runs from the last clip and not from the session's start.
  const bool gap = static_cast<__int128>(now_secs) - last_at >= kPhoneSessionGapSecs;
  if (!plain_folder_name(session) || gap) {
    session = uuid_v4();
    // The session's row comes before the settings that point to it; if the insert fails, the
    // settings still name the old session.
    if (auto s = store::insert_import_session(db, session, timefmt::rfc3339(now), phone_session_title(now)); !s)
      return std::move(s).take_error();
    if (auto s = store::set_settings(
            db, {{kSessionIdKey, session}, {kSessionAtKey, std::to_string(now_secs)}, {kSeqKey, "0"}});
        !s)
      return std::move(s).take_error();
  } else if (auto s = store::set_setting(db, kSessionAtKey, std::to_string(now_secs)); !s) {
    return std::move(s).take_error();
  }

  std::int64_t seq = stored_number(store::get_setting(db, kSeqKey));
  // The number is read back after the reset above, so a new session's first clip gets 1. At the
  // largest value it starts again at 1 instead of overflowing; the chunk id in the file name keeps
  // the names apart.
  seq = seq == std::numeric_limits<std::int64_t>::max() ? 1 : seq + 1;
  // Stored before the file is written: a later failure leaves a hole in the numbering, and the
  // number is not used twice.
  if (auto s = store::set_setting(db, kSeqKey, std::to_string(seq)); !s) return std::move(s).take_error();

  const std::string chunk_id = uuid_v4();
  auto audio = runtime::audio_dir();
  if (!audio) return std::move(audio).take_error();
  const fs::path folder = *audio / session;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  // Six padded digits make names sort in filing order up to 999999; number 7 gives
  // "pocket-000007-" and then the chunk id.
  const fs::path file = folder / fmt::format("pocket-{:06}-{}.wav", seq, chunk_id);
  if (auto s = write_new_file(file, *bytes); !s) return std::move(s).take_error();

  store::PhoneChunk chunk;
  chunk.clip_id = clip.id;
  chunk.chunk_id = chunk_id;
  chunk.session_id = session;
  chunk.seq = seq;
  chunk.audio_path = file.string();
  chunk.created_at = timefmt::rfc3339(now);
  chunk.secs = clip.duration_secs < 1 ? 1 : clip.duration_secs;
  // The row that carries the clip's id comes last, once the audio is on the disk, so it does not
  // point to a file that was never written.
  if (auto s = store::add_phone_chunk(db, chunk, now_secs); !s) return std::move(s).take_error();
  return ClipFiling{};
}

// Runs one pass. Failures of the token, the request, the status or the reading of the answer
// return an error before a clip is touched. From then on the pass succeeds, and trouble with
// single clips shows in `clip_left` and the status's `last_error`.
Result<PollEnd> pull_pocket_mailbox(runtime::App& app, store::Db& db, const PollOptions& options) {
  auto token = stored_pocket_token(db);
  if (!token) return std::move(token).take_error();
  // Being unpaired is a normal result and no error, so the poll loop does not log it.
  if (token->empty()) {
    update_pocket_state([](PocketStatus& s) {
      s.paired = false;
      s.phone_connected = false;
      s.recording = false;
    });
    return PollEnd{};
  }

  const std::string base = mailbox_base_url(db);
  auto request = net::Request::get(
      integrations::join_base(base, "/api/desktop/pull?wait=" + std::to_string(options.pull_wait_secs)));
  request.bearer(*token).timeout(options.pull_time_limit);
  request.max_body_bytes = options.max_pull_bytes;
  auto response = integrations::send_service_request_any_status(std::move(request));
  if (!response) return err(pull_failure_text(response.error(), options.max_pull_bytes));
  // The request function hands back HTTP error statuses as ordinary responses, so they have to be
  // sorted out here.
  if (response->status >= 400) return err(phone_mailbox_error(*response));
  auto answer = pull_resp_from_response(*response);
  if (!answer) return err(phone_reading_error(*response, answer.error()));
  // The audio now sits both in the body and in the parsed clips, and clearing alone would keep the
  // body's memory. The response itself stays, because its `secrets` are needed below.
  response->body.clear();
  response->body.shrink_to_fit();

  // A clip's id is the mailbox's text: quoted only when it holds no secret sent to it.
  auto quoted_id = [&](const std::string& id) {
    // The check for secrets sees the id whole. Cutting it first could leave part of a secret that
    // the check no longer recognizes.
    return text::cut_chars(text::lossy_utf8(net::quotable(id, response->secrets)), kQuotedIdChars);
  };
  std::vector<std::string> acked;
  bool filed_new = false;
  bool clip_left = false;
  std::optional<std::string> clip_error;  // of this poll's last clip that did not file
  for (auto& clip : answer->chunks) {
    auto filed = file_phone_clip(db, clip, options);
    // Each clip's audio is let go as soon as it is dealt with, so a large batch does not stay in
    // memory to the end.
    clip.wav_b64.clear();
    clip.wav_b64.shrink_to_fit();
    if (!filed) {
      ingest_warning().warn(fmt::format("pocket ingest {}: {}", quoted_id(clip.id), filed.error()));
      clip_error = filed.error();
      clip_left = true;
      // The clip stays out of `acked`, and the ones after it still get their turn.
      continue;
    }
    // Rejected clips and clips seen before are acknowledged as well, or the mailbox would offer
    // them again and again.
    acked.push_back(clip.id);
    filed_new = filed_new || filed->how == ClipFiling::How::Filed;
    if (filed->how == ClipFiling::How::Rejected) {
      logger()->warn("pocket ingest {}: {}; what it brought is kept in {}", quoted_id(clip.id), filed->reason,
                     filed->kept.string());
      clip_error = filed->reason;
    }
  }
  // The count of repeated warnings ends only with a poll that left no clip behind.
  if (!clip_left) ingest_warning().clear();

  if (!acked.empty()) {
    // The outcome of this request is ignored: if it is lost, the clips come again,
    // `phone_clip_filed` knows them, and they are acknowledged then.
    auto ack = net::Request::post_json(integrations::join_base(base, "/api/desktop/ack"),
                                       json::dump(nlohmann::json{{"ids", acked}}));
    ack.bearer(*token).timeout(options.ack_time_limit);
    (void)integrations::send_service_request_any_status(std::move(ack));
    if (filed_new) app.emit("notes-updated", nullptr);
  }

  update_pocket_state([&](PocketStatus& s) {
    s.phone_connected = answer->phone_connected;
    s.recording = answer->recording;
    s.pending = answer->pending;
    s.paired = true;
    // A connected phone clears an older failure; the reason a clip of this answer did not
    // file stays shown.
    if (answer->phone_connected) s.last_error.reset();
    if (clip_error) s.last_error = clip_error;
  });
  app.emit("pocket-status", json::to_value(pocket_status_snapshot()));
  return PollEnd{clip_left};
}

// ---- the poll thread ----

struct MailboxPoller::Inner {
  PollOptions options;
  // Guards `stop` and `finished`. The options are set before the thread starts, and `failed` is
  // used by the thread alone.
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  // Lets `stop` wait with a time limit, which joining a thread does not offer.
  bool finished = false;
  // The mailbox out of reach fails every poll: written once per state, counted after.
  log::RepeatedWarning failed{"pocket"};

  // The poller's own stop, or the process's (the exit stops the pipeline's threads and
  // waits for them to leave, this one among them).
  bool stopped_locked() const { return stop || runtime::process_stop().requested(); }
  bool stopped() {
    std::lock_guard lock(mu);
    return stopped_locked();
  }
  // Sleeps `d` unless stopped meanwhile; false when stopped.
  bool sleep_for(std::chrono::milliseconds d) {
    // Called before the lock is taken, so the hook does not hold up a stop.
    if (options.on_pause) options.on_pause(d);
    const auto until = std::chrono::steady_clock::now() + d;
    std::unique_lock lock(mu);
    while (!stopped_locked()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return true;
      // The poller's own stop wakes this wait at once, but the process's stop is only noticed by
      // looking, hence the slices: a pause of 250 ms waits about 100, 100 and 50.
      cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, 100ms));
    }
    return false;
  }

  void loop(const std::shared_ptr<runtime::App>& app, const std::shared_ptr<store::Db>& db) {
    while (!stopped()) {
      // Read anew each round, so pairing or unpairing changes the pause without a restart of the
      // thread.
      auto token = stored_pocket_token(*db);
      const auto pause = token.ok() && !token->empty() ? options.paired_pause : options.unpaired_pause;
      // A stop is not looked at during the pass, so a request under way runs to its answer or its
      // time limit first.
      auto polled = pull_pocket_mailbox(*app, *db, options);
      if (polled.ok()) {
        failed.clear();
        // A clip left unacknowledged comes back at once: it waits as a failure does.
        if (!sleep_for(polled->clip_left ? options.failure_pause : pause)) break;
        continue;
      }
      failed.warn("pocket poll: " + polled.error());
      update_pocket_state([&](PocketStatus& s) { s.last_error = polled.error(); });
      app->emit("pocket-status", json::to_value(pocket_status_snapshot()));
      if (!sleep_for(options.failure_pause)) break;
    }
    std::lock_guard lock(mu);
    finished = true;
    cv.notify_all();
  }
};

MailboxPoller::MailboxPoller(PollOptions options) : options_(std::move(options)) {}

MailboxPoller::~MailboxPoller() {
  stop(std::chrono::minutes(2));
  // A thread still held in a request keeps its own share of the state.
  if (thread_.joinable()) thread_.detach();
}

bool MailboxPoller::start(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db) {
  std::lock_guard lock(mu_);
  // One thread at a time. After a successful `stop` the poller can be started again.
  if (inner_) return false;
  auto inner = std::make_shared<Inner>();
  inner->options = options_;
  try {
    // The thread is counted before it exists, so an exit that waits for the pipeline's threads
    // cannot miss it; the catch below takes the count back.
    runtime::pipeline_threads().enter();
    // The thread holds its own shares of the state, the app and the database, so they live on even
    // when the poller is gone.
    thread_ = std::thread([inner, app = std::move(app), db = std::move(db)] {
      inner->loop(app, db);
      runtime::pipeline_threads().leave();
    });
  } catch (const std::system_error& e) {
    runtime::pipeline_threads().leave();
    logger()->error("could not start the phone mailbox poll: {}", e.what());
    return false;
  }
  inner_ = std::move(inner);
  return true;
}

// True when no thread runs any more, also when none was started. On a timeout the stop stays
// requested and `inner_` stays set, so `running` still says true and the call can be repeated.
// `mu_` is held for the whole wait, so `start`, `running` and other `stop` calls block meanwhile.
bool MailboxPoller::stop(std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  if (!inner_) return true;
  bool ended = false;
  {
    std::unique_lock inner_lock(inner_->mu);
    inner_->stop = true;
    inner_->cv.notify_all();
    ended = inner_->cv.wait_for(inner_lock, limit, [&] { return inner_->finished; });
  }
  if (!ended) return false;
  // The loop has ended by now, so the join waits only for the thread's last few steps.
  thread_.join();
  inner_.reset();
  return true;
}

bool MailboxPoller::running() const {
  std::lock_guard lock(mu_);
  // Stays true until `stop` has joined the thread, even when the loop has already ended by itself.
  return inner_ != nullptr;
}

namespace {

MailboxPoller& process_poller() {
  // Never destroyed: the thread may still be held in a request while the process ends.
  static MailboxPoller* p = new MailboxPoller();
  return *p;
}

}  // namespace

void start_pocket_poller(runtime::App& app, const std::shared_ptr<store::Db>& db) {
  // `shared_from_this` needs an app that a shared pointer already owns; otherwise it throws.
  if (!process_poller().start(app.shared_from_this(), db)) return;
  static std::once_flag at_exit;
  // Registered once, after the first successful start, however often the poller is restarted. The
  // exit waits three seconds at most and then goes on without the thread.
  std::call_once(at_exit, [] { platform::at_end([] { stop_pocket_poller(std::chrono::seconds(3)); }); });
}

bool stop_pocket_poller(std::chrono::milliseconds limit) { return process_poller().stop(limit); }

}  // namespace vorda::phone
