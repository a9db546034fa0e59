// The real parts an organize pass talks to, set up per test: a fresh database, the fake local
// embedding server (vectors chosen by the test for the texts it names), a loopback OpenAI-style
// chat endpoint as the organize engine, and the page's events.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engines/embeddings.h"
#include "engines/fake_server_fixture.h"
#include "records/action_item.h"
#include "rules/cosine.h"
#include "runtime/state.h"
#include "store/db.h"
#include "store/note_embeddings.h"
#include "store/organizer_writes.h"
#include "store/sessions.h"
#include "support/chat_peer.h"
#include "support/db_queries.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace vorda::testing {

// A unit vector along the first axis: what the embedding server answers for the texts a test
// names, so a stored vector's cosine to it is exactly chosen.
inline std::vector<float> first_axis() {
  std::vector<float> v(engines::kEmbeddingDims, 0.0f);
  v[0] = 1.0f;
  return v;
}

// A vector whose cosine to first_axis() is exactly `c` as the program computes it.
inline std::vector<float> at_cosine(float c) {
  std::vector<float> v(engines::kEmbeddingDims, 0.0f);
  v[1] = std::sqrt(1.0f - c * c);
  float a = c;
  for (int i = 0; i < 400; ++i) {
    v[0] = a;
    const float got = rules::cosine_similarity(first_axis(), v);
    if (got == c) return v;
    a = std::nextafter(a, got < c ? 2.0f : -2.0f);
  }
  ADD_FAILURE() << "no vector at cosine " << c;
  return v;
}

class OrganizeFixture : public FakeServerTest, public vorda::testing::DbQueries {
 protected:
  void SetUp() override {
    FakeServerTest::SetUp();
    auto opened = store::open_db(data_ / "vorda.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = *opened;
    peer.use_for_every_job();
    app = runtime::App::create(events);
  }

  // The embedding server answers first_axis() for every text holding one of `needles`.
  // Call before the first embedding of the test (the server reads it when it starts).
  void embed_first_axis_for(const std::vector<std::string>& needles) {
    std::vector<std::pair<std::string, std::size_t>> axes;
    for (const auto& n : needles) axes.emplace_back(n, 0);
    embed_axes_for(axes);
  }
  // Each needle's texts get the unit vector along its axis (the first needle found wins), so
  // topics about different things never look alike.
  void embed_axes_for(const std::vector<std::pair<std::string, std::size_t>>& axes) {
    json vectors = json::array();
    for (const auto& [needle, axis] : axes) {
      std::vector<float> v(engines::kEmbeddingDims, 0.0f);
      v[axis] = 1.0f;
      vectors.push_back(json::array({needle, v}));
    }
    control({{"vectors", vectors}});
  }


  // A ready note, with a vector when one is given.
  void note(const std::string& id, const std::string& title, const std::string& summary = "s",
            const std::optional<std::vector<float>>& vector = std::nullopt) {
    ASSERT_TRUE(store::upsert_ready_note(*db, id, "", "2026-01-01T00:00:00+00:00", title, "", summary, "t", {},
                                         {{title, {}}}, {}, 50)
                    .ok());
    if (vector) {
      ASSERT_TRUE(store::set_note_embedding(*db, id, *vector).ok());
    }
  }

  // An ended session whose live transcript is `transcript`.
  void session(const std::string& id, const std::string& transcript) {
    ASSERT_TRUE(store::insert_live_session(*db, id, "2026-01-01T00:00:00+00:00", "whisper").ok());
    sql("UPDATE sessions SET live_transcript=?2, status='ended' WHERE id=?1", id, transcript);
  }

  std::vector<json> events_named(const std::string& name) const {
    std::vector<json> out;
    for (const auto& e : events->events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

  ChatPeer peer;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<runtime::App> app;
};

}  // namespace vorda::testing
