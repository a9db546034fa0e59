// Team sync: membership, the rules of its requests, and the exchange between real stores
// through a loopback team sync service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integrations/service_http.h"
#include "integrations/team_sync.h"
#include "records/action_item.h"
#include "store/db.h"
#include "store/secrets.h"
#include "store/settings.h"
#include "support/test_env.h"
#include "sync_service.h"
#include "taskstore/action_edits.h"
#include "taskstore/action_list.h"
#include "taskstore/dismissals.h"
#include "taskstore/projects.h"

namespace vorda::integrations {
namespace {

using testing::SyncService;

// Runs team sync between databases that each stand for one computer, with a loopback service in
// the middle. A test gives the computers notes with the same id and task text, which makes their
// cards share a remote id, then joins them under different tokens so that each one pulls what the
// others pushed. Status changes are logged with fixed times, so which change wins depends on those
// times and not on the speed of the test. Other tests replace the pull reply or the peer to check
// rejected input, address rules and error texts.
constexpr const char* kTeam = "proj::team::crew";

// One computer: a database of its own with a team project and notes holding tasks.
struct Computer {
  // The check here is EXPECT because gtest's ASSERT macros return from the function, which a
  // constructor does not allow.
  explicit Computer(const std::string& hint) {
    auto r = store::open_db(testing::fresh_dir(hint) / "vorda.db");
    EXPECT_TRUE(r.ok()) << r.error();
    db = *r;
  }
  // Adopts the team with force on, then creates the team project that the notes refer to. An
  // ASSERT failing in here leaves only this helper; the calling test goes on.
  void join(const SyncService& service, const std::string& token) {
    ASSERT_TRUE(apply_account_team(*db, service.base(), token, "crew", true).ok());
    ASSERT_TRUE(taskstore::upsert_team_project(*db, kTeam, "Crew", "#123456").ok());
  }
  // Inserts the note row directly, with items that have nothing but their text set and no logged
  // change, so the cards start out as never changed.
  void note(const std::string& id, const std::vector<std::string>& tasks, const std::string& project = kTeam) {
    std::vector<records::ActionItem> items;
    for (const auto& t : tasks) {
      records::ActionItem a;
      a.text = t;
      items.push_back(a);
    }
    exec("INSERT INTO notes (id, title, created_at, status, action_items_json, project_id) VALUES "
         "(?1, 'Note', '2026-01-01T00:00:00+00:00', 'ready', ?2, ?3)",
         id, records::action_items_to_json(items), project);
  }
  template <class... A>
  void exec(const std::string& sql, const A&... args) {
    auto r = db->run([&](store::Conn& c) -> Status {
      c.execute(sql, args...);
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // The card of this note and text.
  records::BoardTask card(const std::string& note_id, const std::string& text) {
    auto cards = taskstore::list_actions(*db);
    EXPECT_TRUE(cards.ok());
    for (const auto& c : *cards) {
      if (c.noteId == note_id && c.text == text) return c;
    }
    // A non-fatal failure, followed by a blank card, so the caller's comparison still runs and
    // reports its own mismatch.
    ADD_FAILURE() << "no card " << note_id << " " << text;
    return {};
  }
  // Two steps, because the status and the time of its change are stored separately. The second
  // step fixes the time that sync compares with the other computers' times.
  void set_local(const std::string& note_id, const std::string& text, const std::string& status, const std::string& at) {
    ASSERT_TRUE(taskstore::set_note_action_status(*db, note_id, text, status).ok());
    ASSERT_TRUE(taskstore::log_action_status_change_at(*db, note_id, text, status, at).ok());
  }
  SyncCounts sync() {
    auto r = push_pull_sync(*db);
    EXPECT_TRUE(r.ok()) << r.error();
    // Counts of -1 match no expected count, so a failed sync cannot pass for an empty one.
    return r.ok() ? *r : SyncCounts{-1, -1};
  }
  // A read error, a missing key and an empty value all come back as "".
  std::string setting(const std::string& key) { return store::get_setting(*db, key).value_or({}).value_or(""); }

  std::shared_ptr<store::Db> db;
};

TEST(TeamSync, RemoteIdsAndNames) {
  // The id is built from a hash in hex and the task text, trimmed and lowercased: " Call Mom "
  // ends up as "call mom".
  EXPECT_EQ(shared_task_remote_id("board::inbox", " Call Mom "), "t_7a2761fb22e08d67_call mom");
  EXPECT_EQ(shared_task_remote_id("n900", "x"), "t_c9e1f137045651a_x");  // fewer than 16 digits
  // Lowercasing covers letters outside ASCII, so both spellings give one id.
  EXPECT_EQ(shared_task_remote_id("n", "ÉTÉ "), shared_task_remote_id("n", "été"));
  // A blank name is replaced by one made from the team id, with hyphens turned into spaces and
  // words capitalised. The id with capitals in the next line gets no such name.
  EXPECT_EQ(team_display_name("harbor-lumen", "  "), "Harbor Lumen Team");
  EXPECT_EQ(team_display_name("Harbor-Lumen", ""), "");
  EXPECT_EQ(team_display_name("x", " Crew "), "Crew");
  EXPECT_EQ(join_base("http://h///", "/api/x"), "http://h/api/x");
}

TEST(TeamSync, MembershipStoresTheTokenForItsBaseOnly) {
  SyncService service;
  Computer a("a");
  // A join whose reply carries no token stores nothing.
  service.join_reply = R"({"team_id":"t1","token":""})";
  auto refused = join_sync_team(*a.db, service.base(), "C", "L");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "that code was not accepted");
  EXPECT_EQ(a.setting("sync_base_url"), "");

  service.join_reply = R"({"team_id":"t1","token":"tok-join","name":" Crew "})";
  // The base is stored with its extra slashes, as the view below shows, yet the request reaches
  // /api/sync/join because they are dropped when the address is joined.
  ASSERT_TRUE(join_sync_team(*a.db, service.base() + "//", "C", "L").ok());
  EXPECT_EQ(service.requests.back(), R"(/api/sync/join {"code":"C","label":"L"})");
  auto view = get_sync_settings(*a.db);
  ASSERT_TRUE(view.ok());
  // The last member holds the tail of the token: "join" from "tok-join". A token as short as "t"
  // further down appears whole.
  EXPECT_EQ(*view, (SyncSettingsView{service.base() + "//", true, "t1", "Crew", "join"}));
  // The token is a secret bound to its base: it is not in any plain setting.
  auto secret = store::get_secret(*a.db, "sync_token");
  ASSERT_TRUE(secret.ok() && secret->has_value());
  EXPECT_NE((*secret)->find(service.base()), std::string::npos);

  auto code = mint_join_code(*a.db);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, "C9");
  // The service records the bearer token between path and body, which proves that the minted
  // request carried the token from the join.
  EXPECT_EQ(service.requests.back(), "/api/sync/code tok-join {}");

  // A refused mint hides the token in its text.
  service.code_status = 500;
  auto failed = mint_join_code(*a.db);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("could not mint a code: ", 0), 0u) << failed.error();
  EXPECT_NE(failed.error().find("500"), std::string::npos);

  // A new base beside the old token: the token is not sent there.
  ASSERT_TRUE(store::set_setting(*a.db, "sync_base_url", "http://127.0.0.1:1").ok());
  EXPECT_FALSE(get_sync_settings(*a.db)->has_token);
  auto nothing = push_pull_sync(*a.db);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->pushed + nothing->received, 0);
  EXPECT_EQ(mint_join_code(*a.db).error(), "Join or start a team first.");

  // Leaving keeps the base; adopting without force then changes nothing.
  ASSERT_TRUE(leave_sync_team(*a.db).ok());
  EXPECT_EQ(a.setting("sync_opt_out"), "1");
  // With force off the opt-out set by leaving wins: the call succeeds but stores no team id. The
  // forced call below trims its arguments, stores the team and clears the opt-out.
  ASSERT_TRUE(apply_account_team(*a.db, "https://x", "t", "harbor-lumen", false).ok());
  EXPECT_EQ(a.setting("sync_team_id"), "");
  ASSERT_TRUE(apply_account_team(*a.db, " https://x ", " t ", " harbor-lumen ", true).ok());
  EXPECT_EQ(*get_sync_settings(*a.db), (SyncSettingsView{"https://x", true, "harbor-lumen", "Harbor Lumen Team", "t"}));
  EXPECT_EQ(a.setting("sync_opt_out"), "");
}

// The scheme is judged before the host: ftp is refused even for a loopback address. Plain http is
// refused for example.com but accepted for the loopback service used by the other tests.
TEST(TeamSync, RequestsGoOnlyToSafeAddresses) {
  Computer a("a");
  struct Case {
    std::string base;
    std::string says;
  } cases[] = {
      {"http://example.com", "plain http is only used for this computer's own addresses"},
      {"file:///etc", "only http and https addresses are used"},
      {"ftp://127.0.0.1", "only http and https addresses are used"},
  };
  for (const auto& c : cases) {
    auto r = create_sync_team(*a.db, c.base, "n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("could not reach the sync service: ", 0), 0u);
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
  }
  // A service whose certificate this computer does not trust is not reached.
  testing::HttpPeer tls(testing::test_certificates());
  tls.server().Post("/api/sync/team", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"token":"t"})", "application/json");
  });
  tls.start();
  auto untrusted = create_sync_team(*a.db, tls.url(""), "n");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().rfind("could not reach the sync service: ", 0), 0u);
  // Adds the test authority as trusted, so the same address that failed above now works.
  set_service_overrides("", testing::test_certificates().ca_file);
  auto trusted = create_sync_team(*a.db, tls.url(""), "n");
  // Reset before the result is checked, so that the override does not outlive this test even when
  // the check fails.
  set_service_overrides("", "");
  EXPECT_TRUE(trusted.ok()) << trusted.error();
}

TEST(TeamSync, StatusesConvergeAcrossThreeComputers) {
  SyncService service;
  Computer a("a"), b("b"), c("c");
  // Equal note id and text on the three computers give one remote id, which is how a card on one
  // finds its counterpart on another.
  for (auto* x : {&a, &b, &c}) x->note("n1", {"Ship it"});
  a.join(service, "tokA");
  b.join(service, "tokB");
  c.join(service, "tokC");

  b.set_local("n1", "Ship it", "doing", "2026-01-01T00:00:10+00:00");
  b.sync();
  a.sync();
  EXPECT_EQ(a.card("n1", "Ship it").status, "doing");
  // The receiver takes over the sender's change time, not the time of the pull. Otherwise A's copy
  // of B's change would look newer than C's change at second 20.
  EXPECT_EQ(*taskstore::get_action_changed_at(*a.db, "n1", "Ship it"), "2026-01-01T00:00:10+00:00");
  c.set_local("n1", "Ship it", "done", "2026-01-01T00:00:20+00:00");
  c.sync();  // C picks up B's older "doing" and keeps its own "done"
  EXPECT_EQ(c.card("n1", "Ship it").status, "done");
  // A and B hold "doing" from second 10, so C's "done" from second 20 is later and replaces it on
  // both.
  a.sync();
  b.sync();
  for (auto* x : {&a, &b, &c}) EXPECT_EQ(x->card("n1", "Ship it").status, "done");

  // An owner-only change travels too.
  ASSERT_TRUE(taskstore::set_note_action_owner(*a.db, "n1", "Ship it", "Ann").ok());
  // A pulled task is applied only when its time is later, so the new owner needs a new change time
  // to get past second 20 on B.
  ASSERT_TRUE(taskstore::touch_action_change(*a.db, "n1", "Ship it").ok());  // as the owner command does
  a.sync();
  b.sync();
  EXPECT_EQ(b.card("n1", "Ship it").owner, "Ann");
}

TEST(TeamSync, AStalePushDoesNotUndoALocalChange) {
  SyncService service;
  Computer a("a"), b("b");
  for (auto* x : {&a, &b}) x->note("n1", {"Ship it"});
  a.join(service, "tokA");
  b.join(service, "tokB");
  b.sync();  // B pushes its untouched card
  a.set_local("n1", "Ship it", "done", "2026-02-01T00:00:00+00:00");
  a.sync();
  EXPECT_EQ(a.card("n1", "Ship it").status, "done");
  // B's push carried the time of B's own last change, not the push time.
  EXPECT_EQ(service.pushes[0].body["tasks"][0]["updated_at"], kNeverChanged);
  // Key order can only be checked on the raw text, because the parsed body sorts its keys.
  EXPECT_EQ(service.push_texts[0].rfind(R"({"projects":[{"color":"#123456","name":"Crew",)", 0), 0u)
      << service.push_texts[0];
  // The same rule in the other direction: B's card was never changed, so A's dated "done" applies.
  b.sync();
  EXPECT_EQ(b.card("n1", "Ship it").status, "done");
}

TEST(TeamSync, PulledChangesApplyByTheirRules) {
  SyncService service;
  Computer a("a");
  a.note("n1", {"One", "Two", "Three", "Four"});
  a.note("board::inbox", {"Call Mom"}, "board::inbox");
  a.join(service, "tokA");
  // Sets the owner without logging a change time, so the pulled task for "Two" counts as newer and
  // may clear it.
  ASSERT_TRUE(taskstore::set_note_action_owner(*a.db, "n1", "Two", "Bob").ok());
  a.set_local("n1", "Three", "doing", "2026-03-01T00:00:00+00:00");

  // Builds a task as another computer would push it. The remote id comes from the same function
  // the product uses, so it points at a's own card.
  auto task = [](const std::string& note, const std::string& text, const std::string& status, const std::string& owner,
                 const std::string& at, const std::string& project = kTeam) {
    return nlohmann::json{{"remote_id", shared_task_remote_id(note, text)}, {"text", text}, {"status", status},
                          {"kind", "human"}, {"project_remote_id", project}, {"owner", owner}, {"updated_at", at}};
  };
  // One bad element: no task applies, yet the cursor moves.
  nlohmann::json bad = nlohmann::json::array({task("n1", "One", "done", "", "2027-01-01T00:00:00+00:00"), 5});
  service.pull_override = nlohmann::json{{"tasks", bad}, {"now", "c1"}}.dump();
  auto counts = a.sync();
  EXPECT_EQ(counts.received, 0);
  EXPECT_EQ(a.setting("sync_cursor"), "c1");
  EXPECT_EQ(a.card("n1", "One").status, "todo");

  nlohmann::json tasks = nlohmann::json::array({
      task("n1", "One", "Doing", "", "2027-01-01T00:00:00+00:00"),             // not a status id
      task("n1", "Two", "todo", "", "2027-01-01T00:00:00+00:00"),              // newer, owner cleared
      task("n1", "Three", "done", "", "2026-03-01T00:00:00+00:00"),            // equal time: no change
      task("board::inbox", "Call Mom", "done", "", "2027-01-01T00:00:00+00:00", "board::inbox"),
      task("n1", "Four", "done", "", "2027-01-01T00:00:00+00:00", "proj::other"),  // names another project
  });
  service.pull_override = nlohmann::json{{"tasks", tasks}}.dump();
  counts = a.sync();
  // Counts what was read, not what was applied: of these five tasks only "Two" changes a card.
  EXPECT_EQ(counts.received, 5);
  EXPECT_EQ(a.setting("sync_cursor"), "c1");  // no `now`: unchanged
  EXPECT_EQ(service.sinces.back(), "c1");
  EXPECT_EQ(a.card("n1", "One").status, "todo");
  // A refused status leaves no change time either, so a later valid task is not held back by it.
  EXPECT_EQ(*taskstore::get_action_changed_at(*a.db, "n1", "One"), "");
  EXPECT_EQ(a.card("n1", "Two").owner, "");
  EXPECT_EQ(a.card("n1", "Three").status, "doing");
  // The inbox is not a team project, so a newer task naming it changes nothing.
  EXPECT_EQ(a.card("board::inbox", "Call Mom").status, "todo");
  EXPECT_EQ(a.card("n1", "Four").status, "todo");
}

TEST(TeamSync, APullLargerThanTheUsualCapIsRead) {
  SyncService service;
  Computer a("a");
  a.join(service, "tokA");
  nlohmann::json projects = nlohmann::json::array();
  const std::string filler(10000, 'x');
  // 900 names of 10,000 characters make over 9,000,000 bytes of reply.
  for (int i = 0; i < 900; ++i) {
    projects.push_back({{"remote_id", "p" + std::to_string(i)}, {"name", filler}, {"color", "#000"}, {"updated_at", "u"}});
  }
  service.pull_override = nlohmann::json{{"projects", projects}, {"now", "big"}}.dump();
  // Guards the test itself: should the usual cap be raised above this size, the pull would no
  // longer prove anything.
  ASSERT_GT(service.pull_override.size(), kServiceMaxBodyBytes);
  auto counts = a.sync();
  // Projects count as received too; there are no tasks in this reply.
  EXPECT_EQ(counts.received, 900);
  EXPECT_EQ(a.setting("sync_cursor"), "big");
}

TEST(TeamSync, FailuresHideTheToken) {
  testing::HttpPeer peer;
  peer.server().Post("/api/sync/push", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  peer.start();
  Computer a("a");
  // The token appears in the URL, so the client's text holds it.
  const std::string token = "secret-tok";
  ASSERT_TRUE(apply_account_team(*a.db, peer.url("/") + token, token, "t", true).ok());
  auto r = push_pull_sync(*a.db);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("push failed: ", 0), 0u);
  EXPECT_EQ(r.error().find(token), std::string::npos) << r.error();
  // The mask must be present as well: the address stays in the message with the token replaced,
  // which a message without any address would not show.
  EXPECT_NE(r.error().find("***"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace vorda::integrations
