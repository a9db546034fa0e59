/*
 * Records what the computer plays into a bounded buffer that callers drain as WAV bytes, and lists
 * the programs that are playing. A start launches a controller thread, which checks the output and
 * launches a capture thread; that one fills the buffer while the controller waits for a stop or
 * for its end. One slot behind a mutex holds the current run's flags, controller and buffer, and
 * starting, stopping, draining and the running check go through it. The reason of a failed run is
 * kept separately, under a lock of its own.
 */
#include "audio/computer_sound.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/capture.h"
#include "audio/pcm.h"
#include "platform/pulse.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::audio {

namespace pulse = platform::pulse;

// The unnamed pointer only selects this overload by its type; its value is not used.
const json::Record<AudioApp>& json_record(const AudioApp*) {
  static const json::Record<AudioApp> r{"AudioApp",
                                        {
                                            json::field("pid", &AudioApp::pid),
                                            json::field("name", &AudioApp::name),
                                        }};
  return r;
}

namespace {

// One run of the loopback. Each start brings new flags and a new buffer, so a thread left from an
// earlier run cannot write into the new one. After a stop the controller is gone, while the flags
// and the emptied buffer stay.
struct LoopbackSlot {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> finished;  // set by the controller as it ends
  std::optional<std::thread> controller;
  std::shared_ptr<SoundBuffer> buffer;
};

PoisonMutex& loopback_slot_mu() {
  static PoisonMutex mu;
  return mu;
}
// Never destroyed: a capture thread may still run while the process exits.
LoopbackSlot& loopback_slot() {
  static auto* s = new LoopbackSlot;
  return *s;
}

// Apart from the slot's mutex, so the controller can report a failure without taking the slot.
std::mutex g_loopback_error_mu;
std::optional<std::string> g_loopback_error;

// Copies and clears under one lock, so samples pushed meanwhile land either in this result or in
// the next, not in both. If the lock cannot be had, the result is empty and the buffer keeps its
// samples.
std::vector<float> take_samples(SoundBuffer& buffer) {
  auto g = buffer.mu.lock();
  if (!g.ok()) return {};
  std::vector<float> out(buffer.samples.begin(), buffer.samples.end());
  buffer.samples.clear();
  return out;
}

// Too few samples give an empty clip. They have already left the buffer by then, so they are not
// added to the next one.
std::vector<std::uint8_t> clip_of(const std::vector<float>& samples) {
  if (samples.size() < kComputerSoundMinDrain) return {};
  return wav_from_samples(samples);
}

// The monitor source of the default output ("speakers: {}" when there is none).
Result<std::string> default_speakers_id(pulse::Connection& connection) {
  auto defaults = connection.defaults();
  if (!defaults.ok()) return err("speakers: " + defaults.error());
  if (defaults->sink.empty()) return err(std::string("speakers: ") + "No such entity");
  auto sink = connection.sink(defaults->sink);
  if (!sink.ok()) return err("speakers: " + sink.error());
  if (sink->monitor_source.empty()) return err("empty device id");
  return text::lossy_utf8(sink->monitor_source);
}

Status loopback_capture_loop(const std::atomic<bool>& stop, SoundBuffer& buffer) {
  auto connection = pulse::Connection::open("vorda");
  if (!connection.ok()) return err("audio enumerator: " + connection.error());
  auto& c = **connection;
  auto source = default_speakers_id(c);
  if (!source.ok()) return std::move(source).take_error();
  return capture_source(c, *source, stop, CaptureSteps{"loopback init", "loopback start"},
                        [&buffer](std::vector<float> samples) { push_loopback_samples(buffer, samples); });
}

struct CaptureOutcome {
  std::atomic<bool> finished{false};
  std::optional<Status> status;  // none: ended by an exception
};

// The pointers are taken by value, so the flag, the buffer and the outcome live as long as this
// thread, even if the controller has detached it. The name is cut to 15 bytes, which drops the
// number: "fenlow-loopback-0" shows as "fenlow-loopback".
void loopback_endpoint_thread(int number, std::shared_ptr<std::atomic<bool>> stop,
                              std::shared_ptr<SoundBuffer> buffer, std::shared_ptr<CaptureOutcome> outcome) {
  name_this_thread("fenlow-loopback-" + std::to_string(number));
  try {
    outcome->status = loopback_capture_loop(*stop, *buffer);
  } catch (...) {
    outcome->status.reset();
  }
  // Set after the status is written, and on the exception path too; otherwise the controller would
  // wait on until a stop.
  outcome->finished.store(true);
}

Status start_loopback_capture(const std::shared_ptr<std::atomic<bool>>& stop,
                              const std::shared_ptr<SoundBuffer>& buffer) {
  {
    // A trial lookup on a connection that ends with this block: a missing sound server or output
    // is reported before any capture thread exists. The capture thread opens its own connection
    // and looks the source up again.
    auto connection = pulse::Connection::open("vorda");
    if (!connection.ok()) return err("audio enumerator: " + connection.error());
    auto id = default_speakers_id(**connection);
    if (!id.ok()) return std::move(id).take_error();
  }
  // The server has no separate output for calls: one capture thread, number 0.
  struct Running {
    std::thread thread;
    std::shared_ptr<CaptureOutcome> outcome;
  };
  std::vector<Running> threads;
  for (int k = 0; k < 1; ++k) {
    auto outcome = std::make_shared<CaptureOutcome>();
    try {
      threads.push_back({std::thread(loopback_endpoint_thread, k, stop, buffer, outcome), outcome});
    } catch (const std::exception& e) {
      for (auto& t : threads) t.thread.detach();  // they end when a later stop sets the flag
      return err(e.what());
    }
  }
  // Ends on a stop request or once no capture thread is running any more, with up to 40 ms of
  // delay.
  while (!stop->load() &&
         std::any_of(threads.begin(), threads.end(), [](const Running& t) { return !t.outcome->finished.load(); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // If the capture ended by itself, nobody has set the flag yet. From here on
  // computer_loopback_running answers false, even though the controller has still to join and
  // report.
  stop->store(true);
  std::vector<std::string> errors;
  int succeeded = 0;
  for (auto& t : threads) {
    t.thread.join();
    if (!t.outcome->status) {
      errors.emplace_back("loopback thread");
    } else if (!t.outcome->status->ok()) {
      errors.push_back(t.outcome->status->error());
    } else {
      ++succeeded;
    }
  }
  if (succeeded > 0) return {};
  if (errors.empty()) return err("loopback did not start");
  std::string joined;
  // The separator goes before every text but the first: "a" and "b" become "a; b".
  for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
  return err(joined);
}

// The controller's body. The error is stored before `finished` is set, so whoever sees that flag
// finds the reason in place.
void loopback_thread(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> finished,
                     std::shared_ptr<SoundBuffer> buffer) {
  name_this_thread("fenlow-loopback");
  try {
    auto done = start_loopback_capture(stop, buffer);
    if (!done.ok()) {
      set_loopback_error(done.error());
      log::get("audio")->warn("computer loopback: {}", done.error());
    }
  } catch (...) {
    set_loopback_error(std::string("loopback thread"));
    log::get("audio")->error("computer loopback: loopback thread");
  }
  finished->store(true);
}

}  // namespace

void set_loopback_error(const std::optional<std::string>& error) {
  std::lock_guard lock(g_loopback_error_mu);
  g_loopback_error = error;
}

std::optional<std::string> loopback_error() {
  std::lock_guard lock(g_loopback_error_mu);
  return g_loopback_error;
}

// Appends, then drops the oldest samples beyond the limit. With a limit of 100, 90 held and 20
// arriving, the first 10 go and the newest 100 stay.
void push_loopback_samples(SoundBuffer& buffer, std::span<const float> samples) {
  auto g = buffer.mu.lock();
  if (!g.ok()) return;
  buffer.samples.insert(buffer.samples.end(), samples.begin(), samples.end());
  if (buffer.samples.size() > kComputerSoundMaxSamples) {
    buffer.samples.erase(buffer.samples.begin(),
                         buffer.samples.begin() +
                             static_cast<std::ptrdiff_t>(buffer.samples.size() - kComputerSoundMaxSamples));
  }
}

std::vector<std::uint8_t> drain_sound_buffer(SoundBuffer& buffer) { return clip_of(take_samples(buffer)); }

// A slot that was never filled, one that was stopped and one whose run ended by itself all give
// false. In the last case the controller may still be waiting in the slot to be joined.
bool computer_loopback_running() {
  auto g = loopback_slot_mu().lock();
  if (!g.ok()) return false;
  const auto& s = loopback_slot();
  return s.stop && !s.stop->load() && s.controller && s.finished && !s.finished->load();
}

// Takes the controller out under the lock but joins it with the lock released, so the running
// check and a drain are not held up while the capture winds down. It can be called with nothing
// running.
void stop_computer_loopback() {
  std::optional<std::thread> controller;
  {
    auto g = loopback_slot_mu().lock();
    if (!g.ok()) return;
    auto& s = loopback_slot();
    if (s.stop) s.stop->store(true);
    controller = std::move(s.controller);
    // An optional that was moved from still counts as holding a value, here an empty thread.
    // Without the reset the slot would seem to have a controller.
    s.controller.reset();
  }
  if (controller && controller->joinable()) controller->join();
  auto g = loopback_slot_mu().lock();
  if (!g.ok()) return;
  // Emptied after the join, when that run pushes nothing more. Sound not drained before the stop
  // is lost.
  if (auto& buffer = loopback_slot().buffer) (void)take_samples(*buffer);
}

Status start_computer_loopback(std::optional<std::uint32_t> /*pid: the whole output is captured*/) {
  stop_computer_loopback();
  // Cleared after the stop, because the earlier controller may store its error until it has been
  // joined.
  set_loopback_error(std::nullopt);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto buffer = std::make_shared<SoundBuffer>();
  std::thread controller;
  try {
    // The thread gets copies of the three pointers, which leaves these free to be moved into the
    // slot.
    controller = std::thread(loopback_thread, stop, finished, buffer);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  {
    auto g = loopback_slot_mu().lock();
    if (g.ok()) {
      auto& s = loopback_slot();
      s.stop = std::move(stop);
      s.finished = std::move(finished);
      s.controller = std::move(controller);
      s.buffer = std::move(buffer);
    } else {
      controller.detach();  // runs on unrecorded
    }
  }
  // Gives an early failure, such as a missing output, time to show. One that comes after these 120
  // ms is not returned here but can be read from loopback_error.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  if (computer_loopback_running()) return {};
  // Joins the controller before the error is read: the run already counts as ended when the stop
  // flag is set, which is before the reason is stored.
  stop_computer_loopback();
  if (auto e = loopback_error()) return err(*e);
  // Reached when the run left no reason, for example because another caller stopped it during the
  // wait.
  return err("Computer sound did not start.");
}

std::vector<std::uint8_t> drain_computer_loopback() {
  std::vector<float> samples;
  {
    auto g = loopback_slot_mu().lock();
    if (!g.ok()) return {};
    auto buffer = loopback_slot().buffer;
    if (!buffer) return {};
    samples = take_samples(*buffer);
  }
  // Encoded after the slot's lock is released, so building the WAV bytes does not hold up a start,
  // a stop or the running check.
  return clip_of(samples);
}

namespace {

// The name of a process: its program's file name without the last extension.
std::optional<std::string> process_name(std::uint32_t pid) {
  // The link cannot be read when the process has ended or may not be inspected, and then there is
  // no name. A target "/opt/player.bin" gives "player".
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || exe.filename().empty()) return std::nullopt;
  std::string name = exe.stem().string();
  if (name.empty()) return std::nullopt;
  return text::lossy_utf8(name);
}

}  // namespace

Result<std::vector<AudioApp>> list_computer_audio_apps() {
  auto connection = pulse::Connection::open("vorda");
  if (!connection.ok()) return err("audio device list: " + connection.error());
  auto& c = **connection;
  auto defaults = c.defaults();
  if (!defaults.ok()) return err("default speakers: " + defaults.error());
  if (defaults->sink.empty()) return err(std::string("default speakers: ") + "No such entity");
  auto sink = c.sink(defaults->sink);
  if (!sink.ok()) return err("default speakers: " + sink.error());
  auto inputs = c.sink_inputs();
  if (!inputs.ok()) return err("sessions: " + inputs.error());

  std::vector<AudioApp> apps;
  for (const auto& in : *inputs) {
    // Streams on other outputs and those without a process are left out. Pid 0 is reserved for the
    // "Everything" entry.
    if (in.sink != sink->index || !in.pid || *in.pid == 0) continue;
    const std::uint32_t pid = *in.pid;
    // A process can play several streams at once and gets one entry, from the first. Two processes
    // with the same name stay two entries.
    if (std::any_of(apps.begin(), apps.end(), [&](const AudioApp& a) { return a.pid == pid; })) continue;
    std::string name;
    if (auto n = process_name(pid)) {
      name = *n;
    } else if (!in.binary.empty()) {
      name = text::lossy_utf8(in.binary);
    } else {
      name = "App " + std::to_string(pid);
    }
    // The whole name is compared, in any ASCII case: "Vorda" is left out, "vorda-dev" is not.
    if (text::ascii_iequals(name, "brimcote") || text::ascii_iequals(name, "fenlow") || text::ascii_iequals(name, "vorda")) {
      continue;
    }
    apps.push_back({pid, std::move(name)});
  }
  // Names that differ only in case keep the order in which the sound server listed them, as the
  // sort is stable.
  std::stable_sort(apps.begin(), apps.end(),
                   [](const AudioApp& a, const AudioApp& b) { return text::to_lower(a.name) < text::to_lower(b.name); });
  // Inserted after the sort, so it comes first whatever the names are, and it is there even when
  // nothing plays.
  apps.insert(apps.begin(), AudioApp{0, "Everything"});
  return apps;
}

}  // namespace vorda::audio
