// Reading the model's mind-map refine reply, and the refine prompt.
#include "organizer/mind_map_refine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/nested.h"
#include "util/text.h"

namespace {

using vorda::organizer::read_mind_map_refine_reply;
using vorda::records::MindMap;
using vorda::records::MindMapNode;

std::string labels(const MindMap& map) {
  std::string out;
  for (const auto& n : map) out += "[" + n.label + "]";
  return out;
}

TEST(MindMapRefineReply, MapAndConfidence) {
  const std::string six = R"([{"label":"a"},{"label":"b"},{"label":"c"},{"label":"d"},{"label":"e"},{"label":"f"}])";
  const std::string five = R"([["a",[]],["b",[]],["c",[]],["d",[]],["e",[]]])";
  struct Case {
    std::string reply;
    std::int64_t prior;
    std::string map;
    std::int64_t confidence;
  };
  const std::vector<Case> cases{
      {R"({"mind_map":{"label":"Launch","children":[]},"mind_map_confidence":90})", 10, "[Launch]", 90},
      {six, 30, "[a][b][c][d][e][f]", 70},
      {five, 80, "[a][b][c][d][e]", 92},
      {R"({"mind_map":{"label":"L"},"mind_map_confidence":150})", 10, "[L]", 100},
      // Not a whole number, or zero: the formula (prior 50 + 5 per node).
      {R"({"mind_map":{"label":"L"},"mind_map_confidence":87.5})", 50, "[L]", 55},
      {R"({"mind_map":{"label":"L"},"mind_map_confidence":"90"})", 50, "[L]", 55},
      {R"({"mind_map":{"label":"L"},"mind_map_confidence":0})", 50, "[L]", 55},
      // Prose around the object; a first object without a map gives way to the second.
      {"Sure! {\"mind_map_confidence\":77} then {\"mind_map\":[{\"label\":\"X\"}]} done", 20, "[X]", 45},
      {"Here: {\"mind_map\":{\"label\":\"Y\",\"children\":[{\"label\":\"z\"}]},\"mind_map_confidence\":60}.", 0,
       "[Y]", 60},
      // A null or text map moves on even with a label beside it; blank labels are dropped.
      {R"({"mind_map":null,"label":"no"} {"label":"  "} [{"label":" "},{"label":"ok"}])", 40, "[ok]", 45},
      {"{\"mind_map\":\"text\",\"label\":\"no\"} {\"label\":\"Whole\",\"mind_map_confidence\":33}", 40, "[Whole]",
       33},
      // Only what follows the last "assistant" is read first.
      {"<|im_start|>assistant\n{\"mind_map\":{\"label\":\"After\"},\"mind_map_confidence\":70}<|im_end|>", 0,
       "[After]", 70},
  };
  for (const Case& c : cases) {
    auto r = read_mind_map_refine_reply(c.reply, "Title", "[]", c.prior);
    ASSERT_TRUE(r.ok()) << c.reply << ": " << r.error();
    EXPECT_EQ(labels(r->map), c.map) << c.reply;
    EXPECT_EQ(r->confidence, c.confidence) << c.reply;
  }
}

TEST(MindMapRefineReply, FallsBackToTheOrganizerReading) {
  // An answer the organizer reads, without a map: the prior map, the formula confidence.
  auto r = read_mind_map_refine_reply(R"({"title":"T","summary":"S"})", "Title",
                                      R"([{"label":"Prior","children":[]}])", 50);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(labels(r->map), "[Prior]");
  EXPECT_EQ(r->confidence, 55);
  // An unreadable prior map gives the title as the one node.
  r = read_mind_map_refine_reply(R"({"title":"T","summary":"S","mind_map_confidence":64})", "Title", "{bad", 50);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(labels(r->map), "[Title]");
  EXPECT_EQ(r->confidence, 64);
  // Prose only: the organizer's error.
  r = read_mind_map_refine_reply("I could not do that.", "Title", "[]", 50);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("No JSON object in model output: ", 0), 0u) << r.error();
}

TEST(MindMapRefinePrompt, CarriesTheLastCharactersOfTheTranscript) {
  std::string transcript;
  for (int i = 0; i < 10000; ++i) transcript += (i < 5500 ? "\u00e9" : "b");
  const std::string p =
      vorda::organizer::mind_map_refine_prompt("Launch", "Sum", transcript, "[]", 42, "MODES");
  EXPECT_NE(p.find("NOTE CONTENT:\n" + std::string(4500, 'b') + "\n<|im_end|>"), std::string::npos);
  EXPECT_EQ(p.find("\u00e9"), std::string::npos);
  EXPECT_NE(p.find("<|im_start|>user\nMODES\n\nNOTE TITLE: Launch\nPRIOR CONFIDENCE: 42\nPRIOR MIND MAP JSON:\n[]\n\n"
                   "SUMMARY:\nSum\n\n"),
            std::string::npos);
  EXPECT_TRUE(vorda::text::ends_with(p, "<|im_end|>\n<|im_start|>assistant\n"));
  EXPECT_EQ(p.rfind("<|im_start|>system\nYou refine ONE note's mind map for vorda.\n", 0), 0u);
}

TEST(MindMapRefine, AsksWith900TokensAndPassesFailuresOn) {
  std::string seen;
  auto r = vorda::organizer::refine_mind_map(
      "T", "S", "words", "[]", 10, "M", [&](std::string_view prompt, std::int32_t n) -> vorda::Result<std::string> {
        seen = std::string(prompt.substr(0, 12)) + " " + std::to_string(n);
        return std::string(R"({"mind_map":{"label":"Grown"},"mind_map_confidence":80})");
      });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(seen, "<|im_start|> 900");
  EXPECT_EQ(labels(r->map), "[Grown]");
  r = vorda::organizer::refine_mind_map("T", "S", "w", "[]", 10, "M",
                                        [](std::string_view, std::int32_t) -> vorda::Result<std::string> {
                                          return vorda::err("cloud engine HTTP 500");
                                        });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cloud engine HTTP 500");
}

}  // namespace
