/*
 * Runs commands through the dispatcher and checks what comes back: which names are found, how each
 * argument is read, the exact error texts, and which thread the work runs on. The tests use a
 * small table of command bodies defined here. Each body reads its arguments one at a time and
 * returns at the first one that fails; some then record that they ran, so a test can tell a
 * refused call from a completed one. The fixture clears that record and builds a new App before
 * each test. The last tests use the program's own table and the vorda-dev executable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "support/test_env.h"

namespace {

using nlohmann::json;
using vorda::commands::Answer;
using vorda::commands::Call;
using vorda::commands::CommandEntry;
using vorda::commands::Runs;
using vorda::runtime::App;
using vorda::runtime::AppState;

// Bodies reached, in order, so a test can see that a failed read never runs one.
std::vector<std::string>& ran() {
  // A function-local static is built on first use and lives until the program ends. It is shared
  // by all tests here, so the fixture has to empty it between them.
  static std::vector<std::string> r;
  return r;
}

// The state is read before the arguments, so an App without state answers with the state message
// even when the arguments are good. With state present, `id` is checked before `message`:
// arguments of `{}` name `id`, and only a call that has `id` gets as far as complaining about
// `message`.
Answer chat_note(Call& c) {
  auto st = c.state();
  if (!st) return Answer::fail(st.error());
  auto id = c.text("id");
  if (!id) return Answer::fail(id.error());
  auto message = c.text("message");
  if (!message) return Answer::fail(message.error());
  // Recorded only after the last read has succeeded, so an entry means that the whole argument
  // list was accepted.
  ran().push_back("chat_note " + *id + " " + *message);
  return Answer::success(json{{"role", "assistant"}, {"text", *message}}.dump());
}

// Covers text, 64-bit integer, byte and optional byte arguments in one body. The order of the
// reads decides which error a call with several bad arguments reports.
Answer ingest_chunk(Call& c) {
  auto id = c.text("sessionId");
  if (!id) return Answer::fail(id.error());
  auto seq = c.i64("seq");
  if (!seq) return Answer::fail(seq.error());
  auto wav = c.bytes("wavBytes");
  if (!wav) return Answer::fail(wav.error());
  auto secs = c.i64("durationSecs");
  if (!secs) return Answer::fail(secs.error());
  auto sys = c.opt_bytes("systemWavBytes");
  if (!sys) return Answer::fail(sys.error());
  // `sys` holds a result around an optional: the check above deals with a failed read, and `*sys`
  // then tells whether a value was given. The byte count shows how much of the array arrived, so
  // `[1,2]` without system audio records "ingest_chunk 2 no-system".
  ran().push_back("ingest_chunk " + std::to_string(wav->size()) + " " + (*sys ? "system" : "no-system"));
  return Answer::null();
}

// Returns the flag it read, so the answer itself shows the value that got through. Nothing is
// recorded in ran().
Answer set_note_pinned(Call& c) {
  auto id = c.text("id");
  if (!id) return Answer::fail(id.error());
  auto pinned = c.flag("pinned");
  if (!pinned) return Answer::fail(pinned.error());
  return Answer::flag(*pinned);
}

// Reads no argument, so it succeeds whatever shape the payload has, provided that the call reaches
// it. The table also serves it as `list_notes`, and the record says "list_sessions" under either
// name.
Answer list_sessions(Call&) {
  ran().push_back("list_sessions");
  return Answer::success("[]");
}

// Fails from the body itself after a good read, which gives the tests an error that carries no
// argument prefix.
Answer delete_session(Call& c) {
  auto id = c.text("id");
  if (!id) return Answer::fail(id.error());
  return Answer::fail("End the session first.");
}

// The optional readers give a result around an optional, hence the double dereference below: `*a`
// is the optional and `**a` the number.
Answer small_numbers(Call& c) {
  auto a = c.opt_i32("nPredict");
  if (!a) return Answer::fail(a.error());
  auto b = c.opt_u32("count");
  if (!b) return Answer::fail(b.error());
  auto f = c.opt_flag("hideHud");
  if (!f) return Answer::fail(f.error());
  // A default-built json is null, so a missing value shows up as null instead of dropping its key.
  // The json object keeps its keys sorted, so the text comes out as c, h, n and not in the order
  // written here.
  return Answer::success(json{{"n", *a ? json(**a) : json()}, {"c", *b ? json(**b) : json()}, {"h", *f ? json(**f) : json()}}.dump());
}

// Reads whole lists through the typed readers. One element of the wrong kind fails the list, and
// the message then describes that element.
Answer names(Call& c) {
  auto n = c.arg<std::vector<std::string>>("names");
  if (!n) return Answer::fail(n.error());
  auto m = c.opt_arg<std::vector<std::int64_t>>("counts");
  if (!m) return Answer::fail(m.error());
  return Answer::success(json{{"names", *n}, {"counts", *m ? json(**m) : json()}}.dump());
}

// A task on the runtime that waits until the test lets it finish.
std::mutex gate_mu;
// Wakes the waiting body after gate_open has changed. Both belong to gate_mu, and the flag must be
// changed while that mutex is held.
std::condition_variable gate_cv;
// Stays true once a test has opened the gate, so a test that needs the body to wait must set it
// back to false first.
bool gate_open = false;

// Reads its argument before it waits, so a call without `text` fails at once and doesn't depend on
// the gate.
Answer gate_dictation_thought(Call& c) {
  auto text = c.text("text");
  if (!text) return Answer::fail(text.error());
  std::unique_lock lock(gate_mu);
  // The predicate covers spurious wake-ups and also a gate that was opened before this thread
  // began to wait.
  gate_cv.wait(lock, [] { return gate_open; });
  return Answer::success(json{{"flush", *text}}.dump());
}

// Entries stand in byte order of their names; keep that order when adding one, as the last table
// test demands it of the program's table. Only the gated command is marked to run on the runtime.
// The others answer before dispatch_command returns, which the raw payload test relies on.
constexpr CommandEntry kTable[] = {
    {"chat_note", chat_note},
    {"delete_session", delete_session},
    {"gate_dictation_thought", gate_dictation_thought, Runs::OnRuntime},
    {"ingest_chunk", ingest_chunk},
    {"list_notes", list_sessions},
    {"list_sessions", list_sessions},
    {"names", names},
    {"set_note_pinned", set_note_pinned},
    {"small_numbers", small_numbers},
};

// Gives each test a new App with a managed AppState and an empty record of bodies.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ran().clear();
    app = App::create(nullptr);
    app->manage(std::make_shared<AppState>());
  }
  // Waits for the answer and returns it, for commands on the runtime too, so a gated call made
  // through here would block until the gate opens.
  Answer invoke(std::string_view name, std::string_view args) {
    return vorda::app::invoke_command(app, name, args, kTable);
  }
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A call that
  // unexpectedly succeeds is reported with its JSON, and the test carries on.
  std::string failure(std::string_view name, std::string_view args) {
    Answer a = invoke(name, args);
    EXPECT_FALSE(a.ok) << name << " " << args << " answered " << a.json;
    return a.error;
  }
  std::shared_ptr<App> app;
};

TEST_F(DispatchTest, NamesMatchExactlyOverTheWholeName) {
  EXPECT_TRUE(invoke("list_notes", "{}").ok);
  // Near misses: a space at either end, other letter case, one letter short, one letter too many,
  // and the empty name. The empty name still gets the full sentence, with two spaces in a row
  // where the name would stand.
  for (const char* name : {"list_notes ", "List_notes", "LIST_NOTES", "list_note", "list_notess", "", " list_notes"}) {
    EXPECT_EQ(failure(name, "{}"), std::string("Command ") + name + " not found");
  }
  // The spec-form entry reports an unknown name as not handled and answers nothing.
  bool answered = false;
  // False means that the table has no such name, and the reply is then left uncalled, so the
  // caller must produce the error itself.
  EXPECT_FALSE(vorda::app::dispatch_command(kTable, Call(app, "nope", json::object()), [&](Answer) { answered = true; }));
  EXPECT_FALSE(answered);
}

TEST_F(DispatchTest, TheFirstUnreadableArgumentEndsTheCallBeforeTheBody) {
  EXPECT_EQ(failure("chat_note", R"({"id":"n1"})"),
            "invalid args `message` for command `chat_note`: command chat_note missing required key message");
  EXPECT_EQ(failure("chat_note", "{}"),
            "invalid args `id` for command `chat_note`: command chat_note missing required key id");
  // Keys are case-sensitive: `Id` doesn't count as `id`.
  EXPECT_EQ(failure("chat_note", R"({"Id":"n1","message":"hi"})"),
            "invalid args `id` for command `chat_note`: command chat_note missing required key id");
  EXPECT_TRUE(ran().empty());
  // Keys that the body never asks for are ignored, whatever they hold. Even a `state` key does no
  // harm, because the state comes from the App and not from the arguments.
  Answer ok = invoke("chat_note", R"({"id":"n1","message":"hi","extra":[1,{"x":null}],"state":1})");
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ran(), std::vector<std::string>{"chat_note n1 hi"});
}

TEST_F(DispatchTest, ValuesAreReadByTheirKindWithTheReadersMessages) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Each row has one bad argument. A value of the wrong kind gives "invalid type", while an
  // integer outside the range gives "invalid value": 9223372036854775808 is one above the largest
  // i64, and 256 is one above the largest u8. A number written with a point or exponent counts as
  // floating point even when it is whole, so 10.0 is refused for an i64 and 1e3 is reported as
  // `1000.0`.
  const Case cases[] = {
      {"ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":[1],"durationSecs":9.5})",
       "invalid args `durationSecs` for command `ingest_chunk`: invalid type: floating point `9.5`, expected i64"},
      {"ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":[1],"durationSecs":10.0})",
       "invalid args `durationSecs` for command `ingest_chunk`: invalid type: floating point `10.0`, expected i64"},
      {"ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":[1],"durationSecs":1e3})",
       "invalid args `durationSecs` for command `ingest_chunk`: invalid type: floating point `1000.0`, expected i64"},
      {"ingest_chunk", R"({"sessionId":"s","seq":9223372036854775808,"wavBytes":[1],"durationSecs":1})",
       "invalid args `seq` for command `ingest_chunk`: invalid value: integer `9223372036854775808`, expected i64"},
      {"ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":[0,255,256],"durationSecs":1})",
       "invalid args `wavBytes` for command `ingest_chunk`: invalid value: integer `256`, expected u8"},
      {"ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":[-1],"durationSecs":1})",
       "invalid args `wavBytes` for command `ingest_chunk`: invalid value: integer `-1`, expected u8"},
      {"ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":"UklGRg==","durationSecs":1})",
       "invalid args `wavBytes` for command `ingest_chunk`: invalid type: string \"UklGRg==\", expected a sequence"},
      {"ingest_chunk", R"({"sessionId":null,"seq":1,"wavBytes":[],"durationSecs":1})",
       "invalid args `sessionId` for command `ingest_chunk`: invalid type: null, expected a string"},
      {"ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":[],"durationSecs":1,"systemWavBytes":{}})",
       "invalid args `systemWavBytes` for command `ingest_chunk`: invalid type: map, expected a sequence"},
      {"set_note_pinned", R"({"id":"n","pinned":"true"})",
       "invalid args `pinned` for command `set_note_pinned`: invalid type: string \"true\", expected a boolean"},
      {"set_note_pinned", R"({"id":"n","pinned":1})",
       "invalid args `pinned` for command `set_note_pinned`: invalid type: integer `1`, expected a boolean"},
      {"set_note_pinned", R"({"id":["n"],"pinned":true})",
       "invalid args `id` for command `set_note_pinned`: invalid type: sequence, expected a string"},
      {"set_note_pinned", R"({"id":"say \"hi\" \\ ok","pinned":0.5})",
       "invalid args `pinned` for command `set_note_pinned`: invalid type: floating point `0.5`, expected a boolean"},
      {"small_numbers", R"({"nPredict":2147483648})",
       "invalid args `nPredict` for command `small_numbers`: invalid value: integer `2147483648`, expected i32"},
      {"small_numbers", R"({"count":-1})",
       "invalid args `count` for command `small_numbers`: invalid value: integer `-1`, expected u32"},
      {"small_numbers", R"({"hideHud":"yes"})",
       "invalid args `hideHud` for command `small_numbers`: invalid type: string \"yes\", expected a boolean"},
      {"names", R"({"names":["a",1]})",
       "invalid args `names` for command `names`: invalid type: integer `1`, expected a string"},
      {"names", R"({"names":["a"],"counts":[1,2.5]})",
       "invalid args `counts` for command `names`: invalid type: floating point `2.5`, expected i64"},
      {"small_numbers", R"({"nPredict":1e300})",
       "invalid args `nPredict` for command `small_numbers`: invalid type: floating point `1e+300`, expected i32"},
  };
  // Both texts are compared by content, since one side is a std::string. The arguments are printed
  // on a mismatch to show which row failed.
  for (const auto& c : cases) EXPECT_EQ(failure(c.command, c.args), c.error) << c.args;
  EXPECT_TRUE(ran().empty());
}

TEST_F(DispatchTest, OptionalArgumentsTakeAbsentAndNullAsNoValue) {
  ASSERT_TRUE(invoke("ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":[1,2],"durationSecs":10})").ok);
  ASSERT_TRUE(invoke("ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":[],"durationSecs":10,"systemWavBytes":null})").ok);
  ASSERT_TRUE(invoke("ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":[],"durationSecs":10,"systemWavBytes":[7]})").ok);
  // The extra parentheses keep the macro from splitting the braced list at its commas. The second
  // and third entries differ only in `systemWavBytes`, null against `[7]`.
  EXPECT_EQ(ran(), (std::vector<std::string>{"ingest_chunk 2 no-system", "ingest_chunk 0 no-system",
                                              "ingest_chunk 0 system"}));
  EXPECT_EQ(invoke("small_numbers", "{}").json, R"({"c":null,"h":null,"n":null})");
  // The smallest i32 and the largest u32 are still accepted, and false is a value in its own
  // right, distinct from the null above.
  EXPECT_EQ(invoke("small_numbers", R"({"nPredict":-2147483648,"count":4294967295,"hideHud":false})").json,
            R"({"c":4294967295,"h":false,"n":-2147483648})");
}

TEST_F(DispatchTest, ArgumentsThatAreNotAnObjectHoldNoKeys) {
  // A list isn't matched to the arguments by position, so "n1" is not taken as the id and the
  // first key counts as missing.
  EXPECT_EQ(failure("chat_note", R"(["n1","hi"])"),
            "invalid args `id` for command `chat_note`: command chat_note missing required key id");
  EXPECT_EQ(failure("set_note_pinned", "null"),
            "invalid args `id` for command `set_note_pinned`: command set_note_pinned missing required key id");
  EXPECT_TRUE(invoke("list_sessions", "[1,2]").ok);
  EXPECT_TRUE(invoke("list_sessions", "7").ok);
  // Text that isn't JSON fails even for a command that reads no argument, unlike the valid but
  // keyless payloads above.
  EXPECT_FALSE(invoke("list_sessions", "{not json").ok);
}

TEST_F(DispatchTest, ARawBytePayloadFailsEveryKeyButNotCommandsWithoutKeys) {
  std::vector<Answer> answers;
  auto reply = [&](Answer a) { answers.push_back(std::move(a)); };
  vorda::commands::Bytes raw{{1, 2, 3}};
  EXPECT_TRUE(vorda::app::dispatch_command(kTable, Call(app, "ingest_chunk", raw), reply));
  // Optional arguments fail here as well. With a bytes payload, asking for a key is itself the
  // error, so it isn't treated as an absent value.
  EXPECT_TRUE(vorda::app::dispatch_command(kTable, Call(app, "small_numbers", raw), reply));
  EXPECT_TRUE(vorda::app::dispatch_command(kTable, Call(app, "list_sessions", raw), reply));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].error,
            "invalid args `sessionId` for command `ingest_chunk`: command ingest_chunk expected a value for key "
            "sessionId but the IPC call used a bytes payload");
  EXPECT_EQ(answers[1].error,
            "invalid args `nPredict` for command `small_numbers`: command small_numbers expected a value for key "
            "nPredict but the IPC call used a bytes payload");
  EXPECT_TRUE(answers[2].ok);
}

TEST_F(DispatchTest, StateThatIsNotManagedYetHasItsOwnMessage) {
  // Takes away the state that SetUp installed. Both arguments are good, so only the state read can
  // fail.
  app->manage(nullptr);
  EXPECT_EQ(failure("chat_note", R"({"id":"n","message":"m"})"),
            "state not managed for field `state` on command `chat_note`. You must call `.manage()` before using this "
            "command");
}

TEST_F(DispatchTest, AnswersGoBackAsJsonAndFailuresAsOneJsonString) {
  Answer fail = invoke("delete_session", R"({"id":"s"})");
  EXPECT_FALSE(fail.ok);
  EXPECT_EQ(fail.error, "End the session first.");
  EXPECT_EQ(fail.to_json(), "\"End the session first.\"");
  // Quotes, the newline and the control character are escaped, while é and the slash go out
  // unchanged. The space after \x01 also ends the hex escape in the C++ literal.
  EXPECT_EQ(Answer::fail("a \"quoted\"\n\x01 é /").to_json(), "\"a \\\"quoted\\\"\\n\\u0001 é /\"");
  EXPECT_EQ(invoke("set_note_pinned", R"({"id":"n","pinned":true})").to_json(), "true");
  EXPECT_EQ(invoke("ingest_chunk", R"({"sessionId":"s","seq":1,"wavBytes":[],"durationSecs":1})").to_json(), "null");
  EXPECT_EQ(Answer::text("x").to_json(), "\"x\"");
}

TEST_F(DispatchTest, CommandsOnTheRuntimeAnswerWhenTheyEndLeavingTheHandlerFree) {
  {
    // Close the gate before dispatching, otherwise the body could run straight through and the
    // timeout check below would fail.
    std::lock_guard lock(gate_mu);
    gate_open = false;
  }
  std::promise<Answer> slow;
  auto slow_answer = slow.get_future();
  // Returns true while the body is still held at the gate: the result says that the command was
  // found, not that it has finished. The reply refers to `slow` on this stack, so the answer has
  // to arrive before the test ends.
  EXPECT_TRUE(vorda::app::dispatch_command(kTable, Call(app, "gate_dictation_thought", json{{"text", "first"}}),
                                           [&](Answer a) { slow.set_value(std::move(a)); }));
  // A later call is answered while the task still runs.
  EXPECT_TRUE(invoke("list_sessions", "{}").ok);
  EXPECT_EQ(slow_answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  {
    // The flag changes under the mutex, so the body can't miss the notification between testing
    // the flag and going to sleep.
    std::lock_guard lock(gate_mu);
    gate_open = true;
  }
  gate_cv.notify_all();
  ASSERT_EQ(slow_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(slow_answer.get().json, R"({"flush":"first"})");
  // The task reads its own arguments, with the same messages.
  EXPECT_EQ(failure("gate_dictation_thought", "{}"),
            "invalid args `text` for command `gate_dictation_thought`: command gate_dictation_thought missing required "
            "key text");
}

TEST_F(DispatchTest, TheProgramsTableServesItsCommandsInByteOrder) {
  auto table = vorda::app::command_table();
  ASSERT_FALSE(table.empty());
  // The strict comparison rules out duplicate names as well as a wrong order.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
  EXPECT_TRUE(vorda::app::invoke_command(app, "diagnostic_log_tail", "{}").ok);
  std::promise<Answer> p;
  // Unlike dispatch_command, this entry sends the "not found" error through the reply, so the
  // promise is fulfilled for an unknown name too.
  vorda::app::handle_call(app, "nope", json::object(), [&](Answer a) { p.set_value(std::move(a)); });
  EXPECT_EQ(p.get_future().get().error, "Command nope not found");
}

// vorda-dev invoke, run as its own process against the APPDATA of this test.
std::string run_dev(const std::string& args, int* status) {
  // The line goes through a shell, so callers put the JSON in single quotes. Standard error is
  // merged into the output because the tests compare error texts as well.
  std::string cmd = (vorda::testing::binary_dir() / "vorda-dev").string() + " invoke " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

TEST(DevInvoke, PrintsTheAnswerOrTheErrorText) {
  int status = 0;
  EXPECT_EQ(run_dev("nope '{}'", &status), "Command nope not found\n");
  // This is the wait status from pclose, not a plain exit code; zero still means a normal exit
  // with code 0.
  EXPECT_NE(status, 0);
  // The log's contents vary, so only the opening quote is checked, which shows that the answer is
  // a JSON string.
  EXPECT_EQ(run_dev("diagnostic_log_tail '{}'", &status).substr(0, 1), "\"");
  EXPECT_EQ(status, 0);
}

}  // namespace
