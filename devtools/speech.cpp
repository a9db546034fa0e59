// vorda-dev speech listen [--interim]: live recognition on the default microphone with the
// speech engine of the data folder (APPDATA); every event is printed as one JSON line until
// the program is interrupted (SIGINT or SIGTERM stops the recognition: what was heard is
// still transcribed, then "end"). A recognition that ends by itself (an error) is started
// again after a second, as a page's caption listener would.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "audio/speech_session.h"
#include "devtools/devtools.h"
#include "dictation/dictionary.h"
#include "json/writer.h"
#include "runtime/data_dir.h"

namespace {

std::atomic<bool> g_interrupted{false};

int run_speech(vorda::dev::Args args) {
  bool interim = false;
  if (args.empty() || std::strcmp(args[0], "listen") != 0) {
    std::fprintf(stderr, "usage: vorda-dev speech listen [--interim]\n");
    return 2;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (std::strcmp(args[i], "--interim") == 0) {
      interim = true;
    } else {
      std::fprintf(stderr, "usage: vorda-dev speech listen [--interim]\n");
      return 2;
    }
  }
  if (auto dict = vorda::runtime::dictionary_path(); dict.ok()) vorda::dictation::init_dictionary(*dict);
  auto program = vorda::audio::whisper_server_path();
  if (!program) {
    std::fprintf(stderr, "%s\n", program.error().c_str());
    return 1;
  }
  auto model = vorda::audio::whisper_model_path();
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  std::signal(SIGINT, [](int) { g_interrupted = true; });
  std::signal(SIGTERM, [](int) { g_interrupted = true; });

  vorda::audio::SpeechRecognizer recognizer(std::make_shared<vorda::audio::WhisperServer>(*program, *model));
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  vorda::audio::RecognitionSettings settings;
  settings.continuous = true;
  settings.interim_results = interim;
  auto events = [&](std::uint64_t, const nlohmann::json& e) {
    {
      std::lock_guard lock(mu);
      std::fputs((vorda::json::dump(e) + "\n").c_str(), stdout);
      std::fflush(stdout);
      if (e.value("type", "") == "end") ended = true;
    }
    cv.notify_all();
  };
  std::uint64_t id = 1;
  recognizer.start(id, settings, events);
  bool stopping = false;
  while (true) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::milliseconds(100));
    if (g_interrupted && !stopping) {
      stopping = true;
      lock.unlock();
      recognizer.stop(id);
      continue;
    }
    if (!ended) continue;
    if (stopping) break;
    ended = false;
    lock.unlock();
    for (int i = 0; i < 10 && !g_interrupted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (g_interrupted) break;
    recognizer.start(++id, settings, events);
  }
  return 0;
}

vorda::dev::Registration speech_registration{"speech", "speech listen [--interim]", run_speech};

}  // namespace
