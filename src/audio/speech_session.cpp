#include "audio/speech_session.h"

#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

#include "audio/capture.h"
#include "audio/pcm.h"
#include "platform/pulse.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::audio {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace pulse = platform::pulse;

// The speech interface's word for a sound server failure.
std::string capture_code(const std::string& error) {
  const std::string lower = text::ascii_lower(error);
  if (lower.find("access denied") != std::string::npos || lower.find("not authorized") != std::string::npos ||
      lower.find("permission") != std::string::npos) {
    return "not-allowed";
  }
  return "audio-capture";
}

struct Job {
  std::uint64_t utterance = 0;
  std::vector<float> samples;
  bool final = false;
};

}  // namespace

struct SpeechRecognizer::Session : std::enable_shared_from_this<SpeechRecognizer::Session> {
  SpeechRecognizer* owner = nullptr;
  std::uint64_t id = 0;
  RecognitionSettings settings;
  RecognitionEvents events;
  RecognizerTuning tuning;

  std::mutex mu;  // everything below
  std::condition_variable cv;
  bool stop_requested = false;
  bool abort_requested = false;
  bool capture_done = false;
  bool ended = false;
  bool enough = false;  // a single-result recognition has its result
  std::deque<Job> jobs;
  bool busy = false;
  std::uint64_t finals_done = 0;  // utterances whose final run is over
  std::uint64_t next_index = 0;
  std::optional<std::uint64_t> shown_for;  // the utterance whose interim text is showing

  std::mutex emit_mu;  // keeps events in order and "end" last
  std::thread capture_thread;
  std::thread worker_thread;

  void emit(const json& event) {
    std::lock_guard lock(emit_mu);
    {
      std::lock_guard state(mu);
      if (ended) return;
    }
    if (events) events(id, event);
  }

  // Ends the recognition (once): the error first when there is one, then "end".
  void finish(const std::string& code = "", const std::string& message = "", bool gone = false) {
    std::lock_guard lock(emit_mu);
    {
      std::lock_guard state(mu);
      if (ended) return;
      ended = true;
    }
    cv.notify_all();
    if (events && !code.empty()) {
      json e{{"type", "error"}, {"error", code}, {"message", message}};
      if (gone) {
        e["engineGone"] = true;
        e["retryAfterMs"] = tuning.gone_for.count();
      }
      events(id, e);
    }
    if (events) events(id, json{{"type", "end"}});
  }

  bool should_stop() {
    std::lock_guard lock(mu);
    return ended || abort_requested || stop_requested || enough;
  }

  void enqueue(Job job) {
    {
      std::lock_guard lock(mu);
      jobs.push_back(std::move(job));
    }
    cv.notify_all();
  }

  void mark_capture_done() {
    {
      std::lock_guard lock(mu);
      capture_done = true;
    }
    cv.notify_all();
  }

  void capture();
  void work();
};

void SpeechRecognizer::Session::capture() {
  name_this_thread("vorda-speech-mic");
  emit(json{{"type", "start"}});
  auto fail = [this](const std::string& step, const std::string& error) {
    log::get("speech")->warn("speech recognition: {}: {}", step, error);
    // Ended before the worker may see the recording done, so the error is never skipped.
    finish(capture_code(error), step + ": " + error);
    mark_capture_done();
  };
  auto connection = pulse::Connection::open("vorda speech");
  if (!connection) return fail("sound server", connection.error());
  std::string source = tuning.source;
  if (source.empty()) {
    auto defaults = (*connection)->defaults();
    if (!defaults) return fail("sound server", defaults.error());
    source = defaults->source;
  }
  if (source.empty()) return fail("microphone", "no microphone");
  auto format = (*connection)->source(source);
  if (!format) return fail("microphone", format.error());
  const unsigned channels = format->channels == 0 ? 1 : format->channels;
  auto stream = pulse::RecordStream::create(**connection, "vorda speech", format->rate,
                                            static_cast<std::uint8_t>(channels));
  if (!stream) return fail("microphone", stream.error());
  if (auto c = (*stream)->connect(source); !c) return fail("microphone", c.error());
  if (auto c = (*stream)->start(); !c) return fail("microphone", c.error());
  emit(json{{"type", "audiostart"}});

  UtteranceCutter cutter(tuning.cutter);
  const auto began = Clock::now();
  auto last_interim = Clock::time_point{};
  std::uint64_t utterance = 0;
  bool said_speechstart = false;
  bool was_in_speech = false;
  std::vector<Utterance> done;
  const std::uint32_t rate = format->rate;
  auto take = [&](const float* samples, std::size_t count) {
    if (count == 0) return;
    auto mono = resample_to_16k(downmix_to_mono(std::span<const float>(samples, count), channels), rate);
    cutter.push(mono, done);
  };
  auto hand_over = [&] {
    for (auto& u : done) enqueue(Job{utterance++, std::move(u.samples), true});
    done.clear();
  };
  std::string failure;
  while (true) {
    std::this_thread::sleep_for(tuning.tick);
    {
      std::lock_guard lock(mu);
      if (ended || abort_requested || enough) break;
      if (stop_requested) {
        cutter.flush(done);
        break;
      }
    }
    if (auto d = (*stream)->drain(take); !d) {
      failure = d.error();
      break;
    }
    if (cutter.in_speech() && !was_in_speech) last_interim = Clock::now();  // the first a second in
    was_in_speech = cutter.in_speech();
    if (cutter.in_speech() && !said_speechstart) {
      said_speechstart = true;
      emit(json{{"type", "speechstart"}});
    }
    hand_over();
    if (!cutter.heard_speech() && Clock::now() - began >= tuning.no_speech) {
      (*stream)->stop();
      finish("no-speech", "No speech was heard.");
      mark_capture_done();
      return;
    }
    if (settings.interim_results && cutter.in_speech() && Clock::now() - last_interim >= tuning.interim_every) {
      bool idle = false;
      {
        std::lock_guard lock(mu);
        idle = !busy && jobs.empty();
      }
      if (idle) {
        last_interim = Clock::now();
        enqueue(Job{utterance, cutter.current(), false});
      }
    }
  }
  (*stream)->stop();
  hand_over();
  if (!failure.empty()) {
    log::get("speech")->warn("speech recognition: recording: {}", failure);
    finish(capture_code(failure), "recording: " + failure);
  }
  mark_capture_done();
}

void SpeechRecognizer::Session::work() {
  name_this_thread("vorda-speech-run");
  auto server = owner->server_;
  while (true) {
    Job job;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [this] { return ended || !jobs.empty() || capture_done || abort_requested; });
      if (ended || abort_requested) return;
      if (enough) jobs.clear();
      if (jobs.empty()) {
        if (!capture_done) continue;
        lock.unlock();
        finish();
        return;
      }
      job = std::move(jobs.front());
      jobs.pop_front();
      if (!job.final && job.utterance < finals_done) continue;  // its final text came first
      busy = true;
    }
    std::string text;
    auto failed = server->transcribe(job.samples, text);
    text = text::trim(text);
    std::optional<json> result;
    {
      std::lock_guard lock(mu);
      busy = false;
      if (ended || abort_requested) return;
      if (!failed) {
        if (job.final) {
          const bool showing = shown_for && *shown_for == job.utterance;
          finals_done = job.utterance + 1;
          if (!text.empty() || showing) {
            result = json{{"type", "result"}, {"index", next_index++}, {"final", true}, {"transcript", text}};
            if (!settings.continuous) enough = true;
          }
          shown_for.reset();
        } else if (job.utterance >= finals_done && !text.empty()) {
          shown_for = job.utterance;
          result = json{{"type", "result"}, {"index", next_index}, {"final", false}, {"transcript", text}};
        }
      }
    }
    if (failed) {
      log::get("speech")->warn("speech recognition: a transcription failed: {}", failed->text);
      const bool gone = failed->kind == RunFailure::Start;
      if (gone) owner->note_gone();
      finish("aborted", failed->text, gone);
      return;
    }
    if (result) emit(*result);
  }
}

SpeechRecognizer::SpeechRecognizer(std::shared_ptr<WhisperServer> server, RecognizerTuning tuning)
    : server_(std::move(server)), tuning_(std::move(tuning)) {}

SpeechRecognizer::~SpeechRecognizer() {
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(mu_);
    all = std::move(sessions_);
    current_.reset();
  }
  for (auto& s : all) {
    {
      std::lock_guard lock(s->mu);
      s->abort_requested = true;
    }
    s->cv.notify_all();
    s->finish();
    if (s->capture_thread.joinable()) s->capture_thread.join();
    if (s->worker_thread.joinable()) s->worker_thread.join();
  }
}

// Under mu_: joins the threads of sessions that have ended.
void SpeechRecognizer::reap() {
  std::erase_if(sessions_, [](const std::shared_ptr<Session>& s) {
    bool over = false;
    {
      std::lock_guard lock(s->mu);
      over = s->ended && s->capture_done;
    }
    if (!over) return false;
    if (s->capture_thread.joinable()) s->capture_thread.join();
    if (s->worker_thread.joinable()) s->worker_thread.join();
    return true;
  });
}

void SpeechRecognizer::start(std::uint64_t id, const RecognitionSettings& settings, RecognitionEvents events) {
  std::shared_ptr<Session> previous;
  auto session = std::make_shared<Session>();
  session->owner = this;
  session->id = id;
  session->settings = settings;
  session->events = std::move(events);
  session->tuning = tuning_;
  {
    std::lock_guard lock(mu_);
    reap();
    previous = std::move(current_);
    current_ = session;
  }
  if (previous) {
    {
      std::lock_guard lock(previous->mu);
      previous->abort_requested = true;
    }
    previous->cv.notify_all();
    previous->finish("aborted", "Another recognition started.");
  }
  std::lock_guard lock(mu_);
  session->worker_thread = std::thread([session] { session->work(); });
  session->capture_thread = std::thread([session] { session->capture(); });
  sessions_.push_back(session);
}

void SpeechRecognizer::stop(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (!current_ || current_->id != id) return;
  {
    std::lock_guard state(current_->mu);
    current_->stop_requested = true;
  }
  current_->cv.notify_all();
}

void SpeechRecognizer::abort(std::uint64_t id) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    if (!current_ || current_->id != id) return;
    s = std::move(current_);
  }
  {
    std::lock_guard state(s->mu);
    s->abort_requested = true;
  }
  s->cv.notify_all();
  s->finish();
}

bool SpeechRecognizer::active(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (!current_ || current_->id != id) return false;
  std::lock_guard state(current_->mu);
  return !current_->ended;
}

void SpeechRecognizer::note_gone() {
  std::lock_guard lock(mu_);
  gone_ = true;
  gone_at_ = Clock::now();
}

bool SpeechRecognizer::engine_gone() {
  std::lock_guard lock(mu_);
  return gone_ && Clock::now() - gone_at_ < tuning_.gone_for;
}

void SpeechRecognizer::clear_gone() {
  std::lock_guard lock(mu_);
  gone_ = false;
}

namespace {
std::mutex g_installed_mu;
std::shared_ptr<SpeechRecognizer> g_installed;
}  // namespace

void stop_installed_recognizer() {
  std::shared_ptr<SpeechRecognizer> made;
  {
    std::lock_guard lock(g_installed_mu);
    made = g_installed;
  }
  if (made) made->server().stop();
}

std::shared_ptr<SpeechRecognizer> installed_recognizer() {
  std::lock_guard lock(g_installed_mu);
  auto& made = g_installed;
  if (made) return made;
  auto program = whisper_server_path();
  auto model = whisper_model_path();
  if (!program || !model) return nullptr;
  made = std::make_shared<SpeechRecognizer>(std::make_shared<WhisperServer>(*program, *model));
  return made;
}

}  // namespace vorda::audio
