// Pairing with the phone mailbox through the commands: registration, the service's answers
// and failures, status and forgetting.
#include "commands/recording_hooks.h"
#include "phone_fixture.h"
#include "pipeline/pipeline_start.h"

namespace vorda::testing::phone {
namespace {

using nlohmann::json;

// Runs the pairing commands as the page would, against a fake mailbox. Pairing also starts the
// pipeline, so the fixture hooks in a start of its own: loading the engines is replaced by a
// counter, while the phone poller is the program's real one and polls on its own thread during a
// test.
class Pairing : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    commands::RecordingHooks hooks;
    // The hook holds a pointer to this fixture, so TearDown has to take it out before the fixture
    // is destroyed.
    hooks.start_pipeline = [this](runtime::App& a, const std::shared_ptr<store::Db>& d) { start.run(a, d); };
    commands::set_recording_hooks(hooks);
  }
  void TearDown() override {
    commands::set_recording_hooks(std::nullopt);
    PhoneTest::TearDown();
  }

  // A pipeline start with the engines' share counted and the program's phone poller.
  int engine_starts = 0;
  // The lambda is called at once to build the parts. It captures this, and engine_starts is
  // declared above so that it exists before anything can count in it.
  pipeline::PipelineStart start{[this] {
    pipeline::PipelineParts p;
    p.engines = [this](store::Db&) { ++engine_starts; };
    p.pocket_poller = pipeline::program_pipeline_parts().pocket_poller;
    return p;
  }()};
};

TEST_F(Pairing, RegistersAtTheTrimmedBaseThenSendsTheStoredToken) {
  Mailbox mailbox;
  set("pocket_base_url", " " + mailbox.base() + "// ");
  // The page gets the code, the address and the lifetime; the desktop token in the mailbox's reply
  // is held back from it.
  EXPECT_EQ(success("pocket_pair"), R"({"code":"K7Q2","phone_url":"https://phone.example/p/abc","expires_in":600})");
  mailbox.register_reply =
      R"({"code":"M3","desktop_token":"tok-2","phone_url":"https://phone.example/p/def","expires_in":300,"phone_connected":true})";
  EXPECT_EQ(success("pocket_pair"), R"({"code":"M3","phone_url":"https://phone.example/p/def","expires_in":300})");

  auto regs = mailbox.requests_to("/api/desktop/register");
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].method, "POST");
  // Nothing was stored before the first pairing, so null is sent; the second sends the token that
  // the first one stored.
  EXPECT_EQ(regs[0].body, R"({"desktop_token":null})");
  // Registration carries the token in its body only, with no authorization header.
  EXPECT_EQ(regs[0].authorization, "");
  EXPECT_EQ(regs[1].body, R"({"desktop_token":"tok-1"})");
  EXPECT_EQ(get("pocket_desktop_token"), "tok-2");
  EXPECT_EQ(success("pocket_status"),
            R"({"code":"M3","phone_url":"https://phone.example/p/def","phone_connected":true,"recording":false,)"
            R"("pending":0,"last_error":null,"paired":true})");

  // The pipeline and the poll thread started once; the poll uses the newest token.
  EXPECT_EQ(engine_starts, 1);
  EXPECT_TRUE(start.started());
  // The poll thread runs alongside the commands, and its earlier pulls may still carry tok-1, so
  // the test waits for several and looks at the last.
  ASSERT_TRUE(mailbox.wait_for("/api/desktop/pull", 3));
  auto pulls = mailbox.requests_to("/api/desktop/pull");
  // The program's own waiting time of 20 seconds, not the one second the poll tests set.
  EXPECT_EQ(pulls.back().target, "/api/desktop/pull?wait=20");
  EXPECT_EQ(pulls.back().authorization, "Bearer tok-2");
  // The mailbox answers on a thread of its own, so its fields are read under its lock.
  std::lock_guard lock(mailbox.mu);
  // Never two pulls at a time, so the second pairing did not add a second poll thread.
  EXPECT_EQ(mailbox.max_pulls_open, 1);
}

TEST_F(Pairing, AnEmptyStoredTokenIsSentAsNull) {
  Mailbox mailbox;
  pair_with(mailbox, "");
  EXPECT_EQ(success("pocket_pair"), R"({"code":"K7Q2","phone_url":"https://phone.example/p/abc","expires_in":600})");
  // An empty token counts as none, the state that forgetting a pairing leaves behind.
  EXPECT_EQ(mailbox.requests_to("/api/desktop/register").at(0).body, R"({"desktop_token":null})");
}

// Answers that do not pair: the error, and nothing stored or changed in memory.
TEST_F(Pairing, FailedRegistrationsStoreNothing) {
  // Longer than the 180 characters of a body that an error text holds, so the cut can be seen.
  const std::string long_body(500, 'x');
  // Wrong types, a missing field, text after the end, arrays that are too short and HTTP errors.
  // An explicit null for phone_connected is refused, although the next test shows that the field
  // may be left out. Column 50 is the closing brace, where the missing field is noticed.
  struct Case {
    int status;
    std::string reply;
    std::string error;  // the start of the error text
  } cases[] = {
      {200, R"({"code":"c","desktop_token":"new","phone_url":"u","expires_in":600,"phone_connected":null})",
       "Failed to read JSON: invalid type: null, expected a boolean at line 1 column "},
      {200, R"({"code":"c","desktop_token":"new","phone_url":"u","expires_in":"600"})",
       "Failed to read JSON: invalid type: string \"600\", expected i64 at line 1 column "},
      {200, R"(["c","new","u","600"])", "Failed to read JSON: invalid type: string \"600\", expected i64"},
      {200, R"({"code":"c","desktop_token":"new","phone_url":"u"})",
       "Failed to read JSON: missing field `expires_in` at line 1 column 50"},
      {200, R"({"code":"c","desktop_token":"new","phone_url":"u","expires_in":1.5})",
       "Failed to read JSON: invalid type: floating point `1.5`, expected i64"},
      {200, R"({"code":"c","desktop_token":"new","phone_url":"u","expires_in":600} x)",
       "Failed to read JSON: trailing characters"},
      {200, R"(["c","new","u"])", "Failed to read JSON: invalid length 3, expected struct RegisterResp with 5 elements"},
      {200, R"("c")", "Failed to read JSON: invalid type: string \"c\", expected struct RegisterResp"},
      {403, "nope", "phone mailbox HTTP 403: nope"},
      {500, long_body, "phone mailbox HTTP 500: " + long_body.substr(0, 180)},
  };
  Mailbox mailbox;
  // A token stored beforehand shows that a failed pairing does not overwrite it.
  pair_with(mailbox, "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 80));
    mailbox.register_status = c.status;
    mailbox.register_reply = c.reply;
    const std::string e = failure("pocket_pair");
    EXPECT_EQ(e.substr(0, c.error.size()), c.error);
    // For HTTP errors the whole text is compared, which proves that nothing follows the 180th
    // character; elsewhere the error need only start as given.
    if (c.status >= 400) {
      EXPECT_EQ(e, c.error);
    }
    EXPECT_EQ(get("pocket_desktop_token"), "old");
    EXPECT_EQ(vorda::phone::pocket_status_snapshot().code, std::nullopt);
  }
}

TEST_F(Pairing, AnswersWithoutTheConnectedFlagOrInArrayFormPair) {
  Mailbox mailbox;
  set("pocket_base_url", mailbox.base());
  // Unknown fields are skipped, also when they hold nested values.
  mailbox.register_reply = R"({"code":"c","desktop_token":"t1","phone_url":"u","expires_in":600,"extra":[1,{"a":2}]})";
  EXPECT_EQ(success("pocket_pair"), R"({"code":"c","phone_url":"u","expires_in":600})");
  EXPECT_FALSE(vorda::phone::pocket_status_snapshot().phone_connected);
  // The array form gives the fields in order, and only the last, the connected flag, may be
  // missing: four values pair, while three are refused in the test above.
  mailbox.register_reply = R"(["c2","t2","u2",600])";
  EXPECT_EQ(success("pocket_pair"), R"({"code":"c2","phone_url":"u2","expires_in":600})");
  EXPECT_EQ(get("pocket_desktop_token"), "t2");
}

TEST_F(Pairing, AMailboxThatCannotBeReachedOrIsNotAllowed) {
  Mailbox mailbox;
  // The address is taken while the mailbox still listens; after the stop, nothing answers there.
  const std::string base = mailbox.base();
  mailbox.peer.stop();
  set("pocket_base_url", base);
  EXPECT_EQ(failure("pocket_pair"),
            "phone mailbox unreachable: the server could not be reached. Check the internet connection and try again.");
  // Plain http goes only to this computer's own addresses: the token would travel in the clear.
  set("pocket_base_url", "http://phone.example");
  EXPECT_EQ(failure("pocket_pair"),
            "phone mailbox unreachable: plain http is only used for this computer's own addresses, not for url "
            "(http://phone.example/api/desktop/register)");
  set("pocket_base_url", "file:///etc");
  // rfind from position 0 gives 0 only when the text starts with these words.
  EXPECT_EQ(failure("pocket_pair").rfind("phone mailbox unreachable: only http and https", 0), 0u);
  EXPECT_EQ(get("pocket_desktop_token"), "<none>");
}

TEST_F(Pairing, TheDefaultBaseIsTheProductsWebService) {
  // No base is stored yet, so the default applies; a base of nothing but spaces gives the same
  // result.
  EXPECT_EQ(vorda::phone::mailbox_base_url(*db), "https://vorda.app");
  set("pocket_base_url", "   ");
  EXPECT_EQ(vorda::phone::mailbox_base_url(*db), "https://vorda.app");
  set("pocket_base_url", " https://m.example/x/// ");
  // The outer spaces and the trailing slashes go, while the path inside the address stays.
  EXPECT_EQ(vorda::phone::mailbox_base_url(*db), "https://m.example/x");
}

TEST_F(Pairing, StatusAfterARestartAndForgetting) {
  set("pocket_desktop_token", "tok");
  // Nothing is in memory yet, as after a restart, so paired can only come from the stored token.
  EXPECT_EQ(success("pocket_status"),
            R"({"code":null,"phone_url":null,"phone_connected":false,"recording":false,"pending":0,)"
            R"("last_error":null,"paired":true})");
  // Memory and settings are both filled, so that forgetting can be seen to empty each of them.
  vorda::phone::update_pocket_state([](vorda::phone::PocketStatus& s) {
    s.code = "c";
    s.pending = 4;
    s.last_error = "e";
  });
  set("pocket_session_id", "s1");
  set("pocket_session_at", "123");
  set("pocket_seq", "9");
  EXPECT_EQ(success("pocket_forget"), "null");
  EXPECT_EQ(get("pocket_desktop_token"), "");
  EXPECT_EQ(get("pocket_session_id"), "");
  EXPECT_EQ(get("pocket_session_at"), "");
  EXPECT_EQ(get("pocket_seq"), "0");
  EXPECT_EQ(success("pocket_status"),
            R"({"code":null,"phone_url":null,"phone_connected":false,"recording":false,"pending":0,)"
            R"("last_error":null,"paired":false})");
}

TEST_F(Pairing, AForgetThatCannotWriteStopsAtTheFirstFailure) {
  set("pocket_desktop_token", "tok");
  set("pocket_seq", "5");
  // A code in memory shows below whether the failed command got as far as clearing the status.
  vorda::phone::update_pocket_state([](vorda::phone::PocketStatus& s) { s.code = "c"; });
  // A trigger makes the store refuse every write of the session id.
  sql("CREATE TRIGGER no_session_id BEFORE INSERT ON settings WHEN NEW.key='pocket_session_id' "
      "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END");
  // A write may insert a new row or update an existing one, so each way needs its own trigger.
  sql("CREATE TRIGGER no_session_id_u BEFORE UPDATE ON settings WHEN NEW.key='pocket_session_id' "
      "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END");
  EXPECT_EQ(failure("pocket_forget"), "settings are read-only");
  // The token is emptied before the session id is written, so the pairing is gone even though the
  // command fails. The count and the status in memory come after the failing write and keep their
  // values.
  EXPECT_EQ(get("pocket_desktop_token"), "");
  EXPECT_EQ(get("pocket_seq"), "5");
  EXPECT_EQ(vorda::phone::pocket_status_snapshot().code, "c");
}

}  // namespace
}  // namespace vorda::testing::phone
