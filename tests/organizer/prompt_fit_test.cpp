// Fitting a prompt to a local model's context, counted in bytes (the count where the server
// cannot be asked), so each case's sizes are exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/prompt_budget.h"
#include "organizer/prompt_fit.h"

using namespace vorda::organizer;
using vorda::engines::PromptBudget;

namespace prompt_fit_test {

// A prompt of fixed instructions and two materials of single bytes: "I" * fixed, then
// "a" * first, then "b" * second.
struct Material {
  std::size_t fixed = 100, first = 0, second = 0;
  std::string build() const { return std::string(fixed, 'I') + std::string(first, 'a') + std::string(second, 'b'); }
};

PromptBudget bytes(std::int32_t context) { return PromptBudget{context, "tiny.gguf", {}}; }

struct Case {
  const char* what;
  std::int32_t context;
  std::int32_t n_predict;
  std::size_t first, second;  // the materials as built
  std::size_t least_first, least_second;
  // expected
  std::size_t kept_first, kept_second;
  std::int32_t sent_predict;
  bool shrunk;
};

TEST(PromptFit, ShrinksTheMaterialInOrderUntilTheAnswerHasItsRoom) {
  const std::vector<Case> cases = {
      // prompt 400 + answer 600 fit 1000: unchanged
      {"fits with its answer limit", 1000, 600, 200, 100, 0, 0, 200, 100, 600, false},
      // 400 + 900 > 1000, but 400 <= 1000 - 512: unchanged, the limit lowered to what is left
      {"fits, the answer limit lowered", 1000, 900, 200, 100, 0, 0, 200, 100, 600, false},
      // 2048 - 512 = 1536 for the prompt: 100 + first + 1000 <= 1536 -> first 436
      {"the first material shrinks, to the most that fits", 2048, 3600, 3000, 1000, 0, 0, 436, 1000, 512, true},
      // the first at its least (50) is not enough: 100 + 50 + second <= 1536 -> second 1386
      {"then the second", 2048, 3600, 3000, 5000, 50, 0, 50, 1386, 512, true},
      // the room is a quarter of a large context: 8192 - 2048 = 6144 for the prompt
      {"a quarter of a large context", 8192, 7000, 9000, 0, 0, 0, 6044, 0, 2048, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Material m;
    std::vector<Shrink> steps = {{c.first, c.least_first, [&m](std::size_t n) { m.first = n; }},
                                 {c.second, c.least_second, [&m](std::size_t n) { m.second = n; }}};
    auto fitted = fit_prompt(bytes(c.context), c.n_predict, [&m] { return m.build(); }, steps);
    ASSERT_TRUE(fitted.ok()) << fitted.error();
    EXPECT_EQ(fitted->prompt, (Material{100, c.kept_first, c.kept_second}.build()));
    EXPECT_EQ(fitted->tokens, static_cast<std::int32_t>(fitted->prompt.size()));
    EXPECT_EQ(fitted->n_predict, c.sent_predict);
    EXPECT_EQ(fitted->shrunk, c.shrunk);
    EXPECT_LE(fitted->tokens + fitted->n_predict, c.context);
  }
}

TEST(PromptFit, WithoutABudgetThePromptGoesAsBuilt) {
  Material m;
  std::vector<Shrink> steps = {{50000, 0, [&m](std::size_t n) { m.first = n; }}};
  auto fitted = fit_prompt(std::nullopt, 3600, [&m] { return m.build(); }, steps);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->prompt.size(), 50100u);
  EXPECT_EQ(fitted->n_predict, 3600);
  EXPECT_EQ(fitted->tokens, -1);
}

TEST(PromptFit, WhatCannotFitNamesTheModelAndItsContext) {
  Material m;
  m.fixed = 1600;
  std::vector<Shrink> steps = {{3000, 0, [&m](std::size_t n) { m.first = n; }}};
  auto fitted = fit_prompt(bytes(2048), 3600, [&m] { return m.build(); }, steps);
  ASSERT_FALSE(fitted.ok());
  EXPECT_EQ(fitted.error(),
            "This is too long for the local model tiny.gguf, which holds 2048 tokens: even cut to the least, the "
            "prompt takes 1600 of them and the answer needs 512.");
  EXPECT_TRUE(vorda::engines::is_prompt_too_long(fitted.error()));
}

TEST(PromptFit, TwoStepsOnOneMaterialTheEarlierOnesMostStands) {
  // The same material shrinks in two steps: first from 3000 to 1000, later from 1000 to 10.
  Material m;
  std::vector<Shrink> steps = {{3000, 1000, [&m](std::size_t n) { m.first = n; }},
                               {500, 0, [&m](std::size_t n) { m.second = n; }},
                               {1000, 10, [&m](std::size_t n) { m.first = n; }}};
  auto whole = fit_prompt(bytes(1000000), 100, [&m] { return m.build(); }, steps);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->prompt, (Material{100, 3000, 500}.build()));
  // 1536 for the prompt: the first step's least (1000 bytes) with all of the second material is
  // 1600, too long; the second step then keeps the 436 bytes that fit, and the third never cuts.
  auto fitted = fit_prompt(bytes(2048), 3600, [&m] { return m.build(); }, steps);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->prompt, (Material{100, 1000, 436}.build()));
  // 612 for the prompt: the last step cuts the first material to 512.
  m = Material{};
  auto small = fit_prompt(bytes(1124), 3600, [&m] { return m.build(); }, steps);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->prompt, (Material{100, 512, 0}.build()));
}

TEST(PromptFit, ARefusedPromptIsSentAgainWithHalfItsMaterial) {
  Material m;
  std::vector<Shrink> steps = {{3000, 0, [&m](std::size_t n) { m.first = n; }}};
  auto build = [&m] { return m.build(); };
  auto fitted = fit_prompt(bytes(2048), 3600, build, steps);
  ASSERT_TRUE(fitted.ok());
  ASSERT_EQ(fitted->tokens, 1536);
  // The least prompt is the 100 bytes of instructions: half of the 1436 bytes of material.
  const std::int32_t cap = halved_material_cap(bytes(2048), *fitted, build, steps);
  EXPECT_EQ(cap, 100 + 718);
  auto again = fit_prompt(bytes(2048), 3600, build, steps, cap);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->prompt, (Material{100, 718, 0}.build()));
  EXPECT_EQ(again->n_predict, 2048 - 818);
}

}  // namespace prompt_fit_test
