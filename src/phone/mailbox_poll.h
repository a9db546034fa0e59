// The phone mailbox poll: one thread long-polls this computer's mailbox, files every clip
// the phone left there as a pending chunk of a "Phone" session (the note pipeline takes it
// up like a recorded clip), acknowledges the filed clips and keeps the pairing state
// current, telling the page through "pocket-status".
//
// Consecutive clips share one phone session; 2,700 s or more after the last clip a new one
// starts, titled with the local date and time of its first clip. A clip is filed once: the
// ids of filed clips are kept in the store (store/phone_clips.h), so a clip offered again
// after a lost acknowledgement is acknowledged again and not filed twice.
//
// A clip whose content can never file (base64 that does not decode, fewer than 100 bytes,
// more than the cap) is acknowledged too, so the mailbox stops handing it back, but only
// once what it brought is kept: its `wav_b64` written as it came to audio/rejected/{a new
// UUID}.b64 in the data folder (the clip's id never names a file) and the clip recorded as
// rejected. A clip this side fails to file or keep (the store, the disk) stays
// unacknowledged, and the thread waits its failure pause before the next poll.
//
// Limits: a pull answer may hold at most 256 MiB, a decoded clip at most 64 MiB.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/record.h"
#include "net/http_client.h"
#include "store/db.h"
#include "util/result.h"
#include "util/time.h"

namespace vorda::runtime {
class App;
}

namespace vorda::phone {

// One clip handed over by the mailbox.
struct PullChunk {
  std::string id{};
  std::int64_t seq = 0;
  std::int64_t duration_secs = 0;
  std::string wav_b64{};
};
const ::vorda::json::Record<PullChunk>& json_record(const PullChunk*);

// The mailbox's answer to a poll.
struct PullResp {
  std::vector<PullChunk> chunks{};
  bool phone_connected = false;
  bool recording = false;
  std::int64_t pending = 0;
};
const ::vorda::json::Record<PullResp>& json_record(const PullResp*);

Result<PullResp> pull_resp_from_response(const net::Response& response);

inline constexpr std::int64_t kPhoneSessionGapSecs = 2700;
inline constexpr std::size_t kMaxPullBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxClipBytes = std::size_t{64} << 20;

struct PollOptions {
  // Pauses after a good poll (paired / not paired) and after a failed one.
  std::chrono::milliseconds paired_pause{150};
  std::chrono::milliseconds unpaired_pause{2000};
  std::chrono::milliseconds failure_pause{8000};
  // How long the service is asked to hold a poll while the mailbox is empty, and the
  // time limits of the poll and of the acknowledgement.
  int pull_wait_secs = 20;
  std::chrono::milliseconds pull_time_limit{45000};
  std::chrono::milliseconds ack_time_limit{20000};
  std::size_t max_pull_bytes = kMaxPullBytes;
  std::size_t max_clip_bytes = kMaxClipBytes;
  // The clock (timefmt::now when empty).
  std::function<timefmt::TimePoint()> clock;
  // Readies the local chat model for the organizer (engines::spawn_llm_prewarm when empty).
  std::function<void()> prewarm;
  // Told of every pause the thread is about to take (tests follow its pace by it).
  std::function<void(std::chrono::milliseconds)> on_pause;
};

// The folder of the audio folder that keeps the clips whose content can never file.
inline constexpr const char* kRejectedClipsFolder = "rejected";

// The title of a phone session started at `t`, in local time with English month names:
// "Phone · Mar 04, 2025 01:05 PM".
std::string phone_session_title(timefmt::TimePoint t);

// How a clip that may be acknowledged was taken in.
struct ClipFiling {
  enum class How {
    Filed,       // a new pending chunk
    SeenBefore,  // filed or rejected by an earlier poll: nothing written again
    Rejected,    // its content can never file: kept in `kept`, recorded as rejected
  };
  How how = How::Filed;
  std::string reason{};               // Rejected: why, as the status shows it
  std::filesystem::path kept{};       // Rejected: the file that holds its `wav_b64`
};

// Files one clip as a pending chunk of the current phone session (starting a new session
// when needed), or keeps aside one whose content can never file. The error is a failure of
// the store or the disk: the clip is then not to be acknowledged.
Result<ClipFiling> file_phone_clip(store::Db& db, const PullChunk& clip, const PollOptions& options);

// How a poll that reached the mailbox ended.
struct PollEnd {
  // A clip was left unacknowledged for a failure of the store or the disk: the next poll
  // waits the failure pause.
  bool clip_left = false;
};

// One poll and everything that follows from it: filing, acknowledgement, events.
Result<PollEnd> pull_pocket_mailbox(runtime::App& app, store::Db& db, const PollOptions& options);

// The poll thread: started once, it polls until stopped.
class MailboxPoller {
 public:
  explicit MailboxPoller(PollOptions options = {});
  ~MailboxPoller();
  MailboxPoller(const MailboxPoller&) = delete;
  MailboxPoller& operator=(const MailboxPoller&) = delete;

  // Starts the thread unless it runs already; true when this call started it.
  bool start(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db);
  // Asks the thread to stop (it stops between polls or while asleep) and waits up to
  // `limit` for it to end; true when it ended (a later start starts it anew). A thread
  // held in a request past the limit is left to end with the process.
  bool stop(std::chrono::milliseconds limit);
  bool running() const;

 private:
  struct Inner;
  PollOptions options_;
  mutable std::mutex mu_;
  std::shared_ptr<Inner> inner_;
  std::thread thread_;
};

// The process's poll thread: the first call starts it with the shared store, later calls
// do nothing. The thread ends when the process exits.
void start_pocket_poller(runtime::App& app, const std::shared_ptr<store::Db>& db);
// Stops the process's poll thread (see MailboxPoller::stop).
bool stop_pocket_poller(std::chrono::milliseconds limit);

}  // namespace vorda::phone
