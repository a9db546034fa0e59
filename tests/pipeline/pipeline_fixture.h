// A data folder of its own per test (APPDATA), set up as the application does, with its
// store, events recorded, the pipeline's log records kept, and helpers to place the fake
// `whisper-cli`, its model, sessions and clips.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/setup.h"
#include "audio/pcm.h"
#include "dictation/context_names.h"
#include "runtime/data_dir.h"
#include "runtime/state.h"
#include "store/db.h"
#include "support/db_queries.h"
#include "support/http_peer.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/events.h"
#include "util/log.h"

namespace vorda::testing {

class PipelineTest : public ::testing::Test, public vorda::testing::DbQueries {
 protected:
  void SetUp() override {
    setenv("APPDATA", fresh_dir("appdata").c_str(), 1);
    events = std::make_shared<RecordingEventSink>();
    app = runtime::App::create(events);
    auto setup = app::setup_headless(*app);
    ASSERT_TRUE(setup.ok()) << setup.error();
    db = app->state()->db;
    data = *runtime::resolve_data_dir();
    // After the setup, which gives every logger the log file's sinks.
    logs = std::make_unique<LogCapture>("pipeline");
    for (const char* source : {"job", "catalog", "project"}) dictation::remember_context_names(source, {}, 1.0f);
    dictation::set_session_names(std::nullopt);
  }

  // The fake tool as "bin/whisper/whisper-cli" and a model file in "models".
  void install_whisper() {
    std::filesystem::create_directories(data / "bin" / "whisper");
    std::filesystem::copy_file(binary_dir() / "fakes" / "whisper_cli", data / "bin" / "whisper" / "whisper-cli",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(data / "bin" / "whisper" / "whisper-cli", std::filesystem::perms::owner_all);
    write_file(data / "models" / "ggml-large-v3-turbo.bin", "model");
  }
  void steer_whisper(const nlohmann::json& j) { write_file(data / "bin" / "whisper" / "fake-whisper.json", j.dump()); }
  // How many times the tool ran.
  std::size_t whisper_runs() {
    const auto log = data / "bin" / "whisper" / "fake-whisper-argv.log";
    if (!std::filesystem::exists(log)) return 0;
    const std::string text = read_file(log);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // A one-second 16 kHz clip in the data folder's audio folder.
  std::string wav(const std::string& name) {
    const auto path = data / "audio" / name;
    const std::vector<float> samples(16000, 0.1f);
    const auto bytes = audio::wav_from_samples(samples);
    write_file(path, std::string(bytes.begin(), bytes.end()));
    return path.string();
  }

  void session(const std::string& id, const std::string& status, const std::string& live_transcript = "",
               const std::string& engine = "whisper", const std::string& started_at = "2026-12-01T10:00:00+00:00") {
    sql("INSERT INTO sessions (id, started_at, status, live_transcript, transcribe_engine) VALUES (?1, ?2, ?3, ?4, ?5)",
        id, started_at, status, live_transcript, engine);
  }
  void clip(const std::string& id, const std::string& session_id, const std::string& mic, const std::string& sound = "",
            const std::string& kind = "", const std::string& status = "pending",
            const std::string& created_at = "2026-12-01T10:00:05+00:00") {
    sql("INSERT INTO chunks (id, session_id, seq, audio_path, status, created_at, system_audio_path, kind)"
        " VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, ?7)",
        id, session_id, mic, status, created_at, sound, kind);
  }

  std::string clip_field(const std::string& id, const std::string& column) {
    return text_of("SELECT CAST(" + column + " AS TEXT) FROM chunks WHERE id=?1", id);
  }
  std::string session_field(const std::string& id, const std::string& column) {
    return text_of("SELECT CAST(" + column + " AS TEXT) FROM sessions WHERE id=?1", id);
  }

  // "NAME PAYLOAD" of every event so far.
  std::vector<std::string> event_lines() {
    std::vector<std::string> out;
    for (const auto& e : events->events()) out.push_back(e.name + " " + e.payload.dump());
    return out;
  }

  std::shared_ptr<RecordingEventSink> events;
  std::shared_ptr<runtime::App> app;
  std::filesystem::path data;
  std::unique_ptr<LogCapture> logs;
};

}  // namespace vorda::testing
