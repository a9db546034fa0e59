// One organize pass per session at a time, with the organizer's real pass against a loopback
// model endpoint: a finisher and the organize worker never file one transcript twice.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "organize_fixture.h"
#include "pipeline/organize_session.h"
#include "pipeline/organize_worker.h"
#include "pipeline/session_finisher.h"

namespace organize_one_pass_test {

using namespace std::chrono_literals;
using nlohmann::json;
using vorda::testing::ChatPeer;

json budget_answer(const std::string& hint) {
  return {{"title", "Weekly sync"},
          {"summary", "Budget."},
          {"topic_notes", {{{"id_hint", hint}, {"title", "Budget"}, {"summary", "Spend less on tools."}}}}};
}

class OnePassAtATime : public vorda::testing::OrganizeFixture {};

TEST_F(OnePassAtATime, TheWorkerLeavesASessionAloneWhileAFinisherFilesIt) {
  embed_axes_for({{"Budget", 2}});
  session("s", "We talked about the budget and agreed to spend less on tools this quarter.");
  peer.script({ChatPeer::answer({budget_answer("budget-a").dump()}), ChatPeer::answer({budget_answer("budget-b").dump()})});

  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  vorda::pipeline::FinisherOptions finisher;
  finisher.organize = [&](vorda::runtime::App& a, const std::shared_ptr<vorda::store::Db>& d, const std::string& id) {
    {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    return vorda::pipeline::organize_session(a, d, id);
  };
  std::thread finishing([&] { vorda::pipeline::finish_session(*app, db, "s", finisher); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }

  vorda::pipeline::OrganizeWorkerOptions options;
  options.organize = vorda::pipeline::organize_session;
  vorda::pipeline::OrganizeWorker worker(options);
  worker.tick(*app, db);
  EXPECT_EQ(peer.requests().size(), 0u);  // the session is being organized: skipped
  EXPECT_EQ(worker.failures("s"), 0u);

  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  finishing.join();
  EXPECT_EQ(peer.requests().size(), 1u);

  // More speech; the model names the same topic under another hint: still one note.
  sql("UPDATE sessions SET live_transcript = live_transcript || ' Later we came back to the budget once more.'");
  worker.tick(*app, db);
  EXPECT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes WHERE title='Budget' AND trashed=0"), 1);
  EXPECT_EQ(events_named("pipeline-error").size(), 0u);
}

}  // namespace organize_one_pass_test
