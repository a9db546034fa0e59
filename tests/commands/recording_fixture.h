// The recording commands run through the real dispatcher against a fresh database file and a
// fresh data folder in which the speech engine and its model are already in place (so the
// speech engine setup only reports "done"). The pipeline's calls are replaced by ones that
// note what they were given; downloads meet an empty table, so nothing leaves the machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/pcm.h"
#include "commands/dictation_fixture.h"
#include "commands/recording_hooks.h"
#include "engines/engine_choice.h"
#include "engines/local_servers.h"
#include "net/download.h"
#include "runtime/data_dir.h"
#include "store/settings.h"

namespace vorda::testing {

// What the commands handed to the pipeline.
struct PipelineCalls {
  std::mutex mu;
  int starts = 0;
  int touches = 0;
  std::vector<std::string> finished;

  int start_count() {
    std::lock_guard lock(mu);
    return starts;
  }
  int touch_count() {
    std::lock_guard lock(mu);
    return touches;
  }
  std::vector<std::string> finishers() {
    std::lock_guard lock(mu);
    return finished;
  }
};

class RecordingCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    setenv("APPDATA", fresh_dir("appdata").c_str(), 1);
    net::set_download_table(std::make_shared<const net::DownloadTable>());
    engines::reset_engine_state();
    engines::set_live_activity(false);
    auto data = runtime::resolve_data_dir();
    ASSERT_TRUE(data.ok()) << data.error();
    data_dir = *data;
    write_file(data_dir / "bin" / "whisper" / "whisper-cli", "#!/bin/sh\n");
    write_file(data_dir / "models" / "ggml-large-v3-turbo.bin", "model");
    auto audio = runtime::audio_dir();
    ASSERT_TRUE(audio.ok()) << audio.error();
    audio_dir = *audio;

    auto calls = pipeline;
    commands::RecordingHooks hooks;
    hooks.start_pipeline = [calls](runtime::App&, const std::shared_ptr<store::Db>&) {
      std::lock_guard lock(calls->mu);
      ++calls->starts;
    };
    hooks.spawn_session_finisher = [calls](runtime::App&, const std::shared_ptr<store::Db>&, const std::string& id) {
      std::lock_guard lock(calls->mu);
      calls->finished.push_back(id);
    };
    hooks.touch_transcript_activity = [calls] {
      std::lock_guard lock(calls->mu);
      ++calls->touches;
    };
    commands::set_recording_hooks(hooks);
  }
  void TearDown() override {
    commands::set_recording_hooks(std::nullopt);
    net::set_download_table(nullptr);
    engines::set_live_activity(false);
    engines::reset_engine_state();
    CommandTest::TearDown();
  }


  // An ended session made by the import command.
  std::string ended_session(const std::string& title = "Old talk") {
    return ok("create_import_session", {{"title", title}})["id"].get<std::string>();
  }

  // Every file below the folder, as paths relative to it, sorted.
  static std::vector<std::string> files_below(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_directory()) out.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<PipelineCalls> pipeline = std::make_shared<PipelineCalls>();
  std::filesystem::path data_dir;
  std::filesystem::path audio_dir;
};

// A WAV clip's bytes: the 44-byte header and `samples` samples of `value`.
inline std::vector<std::uint8_t> wav_clip(std::size_t samples, float value = 0.25f) {
  return audio::wav_from_samples(std::vector<float>(samples, value));
}

}  // namespace vorda::testing
