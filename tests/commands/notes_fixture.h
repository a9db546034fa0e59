// The note commands run through the program's real dispatcher against a real database in
// the data folder of APPDATA = `dir`. Model work goes to a loopback peer that speaks the
// hosted model service's think request; the speech tool is the fake `whisper-cli`.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "audio/pcm.h"
#include "commands/command_app.h"
#include "engines/cloud_engines.h"
#include "engines/engine_choice.h"
#include "engines/local_servers.h"
#include "pipeline/pipeline_start.h"
#include "records/action_item.h"
#include "runtime/state.h"
#include "store/db.h"
#include "store/notes.h"
#include "store/organizer_writes.h"
#include "support/db_queries.h"
#include "support/http_peer.h"
#include "support/test_env.h"
#include "util/events.h"

namespace vorda::testing::notecmds {

using nlohmann::json;

// The hosted model service's think endpoint: records each request body and answers with
// `reply` (a text answer) or, when `fail` is set, status 500.
class ThinkPeer {
 public:
  ThinkPeer() {
    peer_.server().Post("/api/account/think", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void()> during;
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(json::parse(req.body));
        during = during_;
      }
      if (during) during();
      std::lock_guard lock(mu_);
      if (fail_) {
        res.status = 500;
        res.set_content(R"({"error":"the model is overloaded"})", "application/json");
        return;
      }
      res.set_content(json{{"text", reply_}}.dump(), "application/json");
    });
    peer_.start();
  }
  void answer(const std::string& reply) {
    std::lock_guard lock(mu_);
    reply_ = reply;
    fail_ = false;
  }
  void fail() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }
  // Runs while a request is being answered.
  void during(std::function<void()> f) {
    std::lock_guard lock(mu_);
    during_ = std::move(f);
  }
  std::vector<json> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  std::string url() const { return peer_.url(); }

 private:
  HttpPeer peer_;
  std::mutex mu_;
  std::vector<json> bodies_;
  std::string reply_ = "ok";
  bool fail_ = false;
  std::function<void()> during_;
};

class NoteCommandsTest : public ::testing::Test, public vorda::testing::DbQueries {
 protected:
  void SetUp() override {
    dir = fresh_dir("notecmds");
    setenv("APPDATA", dir.c_str(), 1);
    data = dir / "app.vorda";
    std::filesystem::create_directories(data);
    auto r = store::open_db(data / "vorda.db");
    ASSERT_TRUE(r.ok()) << r.error();
    db = *r;
    events = std::make_shared<RecordingEventSink>();
    app = app_over(db, events);
    // The pipeline starts once per process (chat and catch-up questions make sure it runs);
    // its start applies the engine settings stored then, which the lines below replace.
    pipeline::start_pipeline(*app, db);
    // The organize and chat jobs go to the hosted service on the loopback peer; the local
    // chat server is down.
    engines::reset_engine_state();
    engines::reset_llm_runtime();
    engines::set_cloud_service_base(think.url());
    engines::set_account_token("tok");
    engines::set_think_jobs(engines::default_think_jobs());
    auto t = engines::local_server_tuning();
    HttpPeer gone;
    gone.start();
    t.chat_port = gone.port();
    gone.stop();
    engines::set_local_server_tuning(t);
  }
  void TearDown() override { engines::reset_engine_state(); }

  commands::Answer invoke(const std::string& name, const json& args) {
    return app::invoke_command(app, name, args.dump());
  }
  std::string failure(const std::string& name, const json& args) {
    auto a = invoke(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.json;
    return a.error;
  }
  json success(const std::string& name, const json& args) {
    auto a = invoke(name, args);
    EXPECT_TRUE(a.ok) << name << " failed: " << a.error;
    return a.ok ? json::parse(a.json) : json();
  }

  void add_note(const std::string& id, const std::string& title, const std::string& summary,
                const std::string& transcript = "words said", const std::string& created = "2026-01-01T00:00:00+00:00") {
    auto s = store::upsert_ready_note(*db, id, "", created, title, "Work", summary, transcript, {}, {}, {}, 50);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  records::NoteDetail note(const std::string& id) {
    auto n = store::get_note(*db, id);
    EXPECT_TRUE(n.ok()) << n.error();
    return n.ok() ? *n : records::NoteDetail{};
  }

  // The fake speech tool and a speech model where the program looks for them, and a clip.
  std::filesystem::path install_speech(const std::vector<std::string>& segments) {
    std::filesystem::create_directories(data / "bin" / "whisper");
    std::filesystem::copy_file(binary_dir() / "fakes" / "whisper_cli", data / "bin" / "whisper" / "whisper-cli");
    write_file(data / "bin" / "whisper" / "fake-whisper.json", json({{"segments", segments}}).dump());
    write_file(data / "models" / "ggml-large-v3-turbo.bin", "model");
    const auto wav = audio::wav_from_samples(std::vector<float>(16000, 0.1f));
    const std::filesystem::path clip = data / "audio" / "note.wav";
    write_file(clip, std::string(wav.begin(), wav.end()));
    return clip;
  }

  std::filesystem::path dir;
  std::filesystem::path data;
  std::shared_ptr<RecordingEventSink> events;
  std::shared_ptr<runtime::App> app;
  ThinkPeer think;
};

}  // namespace vorda::testing::notecmds
