// The polish, streamed polish and gate commands through the real dispatcher.
#include <gtest/gtest.h>

#include "dictation/hud.h"
#include "polish_fixture.h"
#include "store/dictation_history.h"
#include "store/settings.h"

namespace vorda::dictation {
namespace {

using vorda::testing::PolishTest;

// warm() is left out on purpose, so no chat server is running. The command must still succeed with
// the locally tidied text: the pause periods are joined, "Store" loses its capital after "the",
// and polished is false.
TEST_F(PolishTest, PolishCommandAnswersAtOnceWithNothingOnThePort) {
  nlohmann::json r = ok("polish_dictation_text", {{"text", "um so. I went to the. Store"}});
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["text"], "um so I went to the store");
  EXPECT_EQ(r["polished"], false);
  // Only the type is checked, since the time taken differs from run to run.
  EXPECT_TRUE(r["elapsedMs"].is_number_unsigned());
  commands::Answer raw = invoke("polish_dictation_text", {{"text", "x"}});
  // The raw text is compared because parsing would lose the key order. The prefix stops before the
  // elapsed value, which varies.
  EXPECT_TRUE(raw.json.starts_with("{\"text\":\"x\",\"polished\":false,\"elapsedMs\":")) << raw.json;
}

// Pins the exact error wording for a wrong type and for a missing key, since the text is matched
// whole.
TEST_F(PolishTest, ArgumentErrors) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {"polish_dictation_text", {{"text", "x"}, {"nPredict", 1.5}},
       "invalid args `nPredict` for command `polish_dictation_text`: invalid type: floating point `1.5`, expected i32"},
      {"polish_dictation_text", {{"nPredict", 5}},
       "invalid args `text` for command `polish_dictation_text`: command polish_dictation_text missing required key "
       "text"},
      {"stream_dictation_polish", {{"text", "x"}},
       "invalid args `continuing` for command `stream_dictation_polish`: command stream_dictation_polish missing "
       "required key continuing"},
      {"stream_dictation_polish", {{"text", "x"}, {"continuing", false}, {"hideHud", "yes"}},
       "invalid args `hideHud` for command `stream_dictation_polish`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"gate_dictation_thought", nlohmann::json::object(),
       "invalid args `text` for command `gate_dictation_thought`: command gate_dictation_thought missing required key "
       "text"},
  };
  for (const Case& c : cases) {
    commands::Answer a = invoke(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.error, c.error);
  }
  // Two of the refused calls were to the streaming command, which types as it goes; an empty field
  // shows that they were turned down before any key was sent.
  EXPECT_EQ(keys->field(), "");
}

TEST_F(PolishTest, PolishCommandPassesThePredictionLengthAndRules) {
  warm();
  // The canned reply stays in place, so it serves both calls below.
  reply("Hello there.");
  ASSERT_TRUE(store::set_setting(*db, "dictation_think_rules",
                                 R"([{"id":"r1","text":"  Use British spelling  ","enabled":true}])")
                  .ok());
  // A null nPredict counts as not given, so the request carries the default of 280; the second
  // call's 12 is passed through unchanged.
  nlohmann::json r = ok("polish_dictation_text", {{"text", "hello there"}, {"nPredict", nullptr}});
  EXPECT_EQ(r["text"], "Hello there.");
  EXPECT_EQ(r["polished"], true);
  ok("polish_dictation_text", {{"text", "hello there"}, {"nPredict", 12}});
  const auto sent = requests("/completion");
  ASSERT_EQ(sent.size(), 2u);
  // Each logged request holds its body as a string of JSON, which needs a parse of its own. The
  // rule's outer spaces must be gone by the time it reaches the prompt.
  nlohmann::json first = nlohmann::json::parse(sent[0]["body"].get<std::string>());
  EXPECT_EQ(first["n_predict"], 280);
  EXPECT_NE(first["prompt"].get<std::string>().find("Rules:\n- Use British spelling\n"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(sent[1]["body"].get<std::string>())["n_predict"], 12);
}

TEST_F(PolishTest, StreamCommandTypesAndRecordsTheHistory) {
  warm();
  // The pieces are typed as they arrive, so the leading space of the second one has to survive for
  // the field to read "Book a room."
  stream({"Book", " a room."});
  nlohmann::json r = ok("stream_dictation_polish", {{"text", "book a room"}, {"continuing", false}, {"hideHud", true}});
  EXPECT_EQ(r["text"], "Book a room.");
  EXPECT_EQ(r["polished"], true);
  EXPECT_EQ(keys->field(), "Book a room.");
  auto history = store::list_dictation_history(*db);
  ASSERT_TRUE(history.ok()) << history.error();
  ASSERT_EQ(history->size(), 1u);
  // The entry keeps both sides: the polished text that was typed and the words as they were heard.
  EXPECT_EQ((*history)[0].typed, "Book a room.");
  EXPECT_EQ((*history)[0].heard, "book a room");

  // A blank result is not recorded.
  r = ok("stream_dictation_polish", {{"text", "   "}, {"continuing", true}});
  EXPECT_EQ(r["text"], "");
  history = store::list_dictation_history(*db);
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(history->size(), 1u);
}

TEST_F(PolishTest, StreamShowsTheWritingPhaseUnlessTheHudIsHidden) {
  warm();
  stream({"Book", " a room."});
  // With hideHud left out, the call itself switches the HUD on; the state is read after the call
  // returns and still shows write.
  ok("stream_dictation_polish", {{"text", "book a room"}, {"continuing", false}});
  auto hud = hud_state();
  ASSERT_TRUE(hud);
  EXPECT_TRUE(hud->on);
  EXPECT_EQ(hud->phase, HudPhase::write);

  // Run second on purpose: the HUD is on from the call above, so hideHud has to switch it off and
  // not merely leave it alone.
  ok("stream_dictation_polish", {{"text", "book a room"}, {"continuing", true}, {"hideHud", true}});
  hud = hud_state();
  ASSERT_TRUE(hud);
  EXPECT_FALSE(hud->on);
  // The field holds both results. With continuing true a space is typed before the second, which
  // keeps the sentences apart.
  EXPECT_EQ(keys->field(), "Book a room. Book a room.");
}

TEST_F(PolishTest, GateCommandAnswersItsRecord) {
  warm();
  // The model's reply is itself a JSON object in text form. The command takes flush and keep from
  // it and adds ok, and the raw comparison below also fixes the order of the three keys.
  reply(R"({"flush":"Book a room.","keep":"Call Anna"})");
  commands::Answer a = invoke("gate_dictation_thought", {{"text", "Book a room. Call Anna"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.json, R"({"flush":"Book a room.","keep":"Call Anna","ok":true})");
}

}  // namespace
}  // namespace vorda::dictation
