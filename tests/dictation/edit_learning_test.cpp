/*
 * Follows a correction from the user's edit to the dictionary: a dictation is remembered,
 * observing the field compares it with what now stands there, and a difference becomes an offer
 * shown in a prompt bar. Saving the offer learns it, while skipping or waiting too long drops it.
 * The fixture supplies the field and the context, and a clock offset stands in for waiting. The
 * rule tests at the end check the bar's geometry, clicks and texts without a window.
 */
#include "dictation/edit_learning.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "learning_fixture.h"
#include "runtime/state.h"

namespace vorda::dictation {
namespace {

using namespace std::chrono_literals;
using vorda::testing::LearningTest;

std::vector<Pair> learned() { return list_dictionary_corrections(); }

TEST_F(LearningTest, AnEditBecomesAnOfferAndSaveLearnsIt) {
  dictate_and_fix();
  EXPECT_EQ(observe_dictation_edit(), 1u);
  auto offer = pending_corrections();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->corrections, (std::vector<Pair>{{"jon", "John"}}));
  LearnPromptState bar = learn_prompt_state();
  EXPECT_EQ(learn_prompt_text(bar.heard, bar.meant), "jon \u2192 John");
  EXPECT_TRUE(bar.pending_since);
  EXPECT_FALSE(last_dictation());  // one dictation is offered once

  // Within 20 s the offer is answered again without reading the field.
  const int before = reads.load();
  // The dictation is already used up, so this count can come only from the offer still pending;
  // the read counter confirms it.
  EXPECT_EQ(observe_dictation_edit(), 1u);
  EXPECT_EQ(reads.load(), before);

  auto saved = save_corrections();
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, 1u);
  EXPECT_EQ(learned(), (std::vector<Pair>{{"jon", "John"}}));
  EXPECT_FALSE(pending_corrections());
  EXPECT_FALSE(learn_prompt_state().pending_since);
}

TEST_F(LearningTest, NothingIsOffered) {
  struct Case {
    const char* why;
    std::function<void(LearningTest&)> arrange;
  };
  // Most rows first make a dictation that would lead to an offer, then change one condition, so
  // that condition alone explains the zero.
  const Case cases[] = {
      {"no dictation", [](LearningTest& t) { t.field("Call John tomorrow."); }},
      {"our own program",
       [](LearningTest& t) {
         t.dictate_and_fix();
         // The program name matches despite its outer spaces and capital letter.
         t.field("Call John tomorrow.", " Vorda ");
       }},
      {"our own page",
       [](LearningTest& t) {
         t.dictate_and_fix();
         t.field("Call John tomorrow.", "chromium", "VORDA://localhost/index.html - Browser");
       }},
      {"sensitive window",
       [](LearningTest& t) {
         t.dictate_and_fix();
         // The context is shared with the reader the fixture supplies, so it is replaced under the
         // fixture's mutex. Its nearby text holds the corrected sentence, which shows that the
         // sensitive flag overrides a usable edit.
         std::lock_guard<std::mutex> g(t.mu);
         t.context = records::DictationContext{"", "", "Call John tomorrow.", true};
       }},
      {"blank field",
       [](LearningTest& t) {
         t.dictate_and_fix();
         t.field("  ");
       }},
      {"no change",
       [](LearningTest& t) {
         t.dictate_and_fix();
         // The heard word "jon" is still there; lower case and a missing full stop do not count as
         // a correction.
         t.field("call jon tomorrow");
       }},
  };
  for (const Case& c : cases) {
    // Keeps a dictation left by one row from carrying over into the next.
    forget_last_dictation();
    c.arrange(*this);
    EXPECT_EQ(observe_dictation_edit(), 0u) << c.why;
    EXPECT_FALSE(pending_corrections()) << c.why;
  }
  EXPECT_TRUE(learned().empty());
}

TEST_F(LearningTest, OldRecordsLearnNothing) {
  // A dictation older than 20 s is forgotten.
  dictate_and_fix();
  set_learning_clock_offset(21s);
  EXPECT_EQ(observe_dictation_edit(), 0u);
  // The clock goes back first: the record would be fresh again if it still existed, so its absence
  // shows that the observation dropped it.
  set_learning_clock_offset(0ms);
  EXPECT_FALSE(last_dictation());

  // Save 25 s after the offer learns nothing.
  dictate_and_fix();
  ASSERT_EQ(observe_dictation_edit(), 1u);
  set_learning_clock_offset(25s);
  auto saved = save_corrections();
  ASSERT_TRUE(saved.ok());
  // A late save is no error: it answers zero and clears the offer.
  EXPECT_EQ(*saved, 0u);
  EXPECT_TRUE(learned().empty());
  EXPECT_FALSE(pending_corrections());
}

TEST_F(LearningTest, SkipDropsTheOffer) {
  skip_corrections();  // no offer: nothing happens
  dictate_and_fix();
  ASSERT_EQ(observe_dictation_edit(), 1u);
  skip_corrections();
  EXPECT_FALSE(pending_corrections());
  EXPECT_FALSE(learn_prompt_state().pending_since);
  auto saved = save_corrections();
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, 0u);
  EXPECT_TRUE(learned().empty());
}

TEST_F(LearningTest, CommandAnswersTheCount) {
  auto app = runtime::App::create(nullptr);
  dictate_and_fix();
  commands::Answer a = app::invoke_command(app, "observe_dictation_edit", "{}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.json, "1");
  EXPECT_EQ(app::invoke_command(app, "observe_dictation_edit", "{}").json, "1");
}

TEST(LearnPromptRules, Clicks) {
  struct Case {
    int x, y;
    BarAction action;
  };
  // The boxes include their left and top edges and exclude the right and bottom ones. Save covers
  // x from 272 to 339 and y from 6 to 33, as 272 + 68 = 340 and 6 + 28 = 34 lie outside; Skip runs
  // from 348 to 411. The 8 px between them do nothing.
  const Case cases[] = {
      {300, 5, BarAction::none}, {300, 34, BarAction::none}, {300, 6, BarAction::save},  {300, 33, BarAction::save},
      {272, 20, BarAction::save}, {271, 20, BarAction::none}, {339, 20, BarAction::save}, {340, 20, BarAction::none},
      {344, 20, BarAction::none}, {347, 20, BarAction::none}, {348, 20, BarAction::skip}, {411, 20, BarAction::skip},
      {412, 20, BarAction::none}, {100, 20, BarAction::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bar_click_action(c.x, c.y, kPromptWidth, kPromptHeight), c.action) << c.x << "," << c.y;
  }
}

TEST(LearnPromptRules, PlaceTextAndDrawing) {
  // The bar is 420 px wide, centred between the left and right edges and set 10 px below the top:
  // (1920 - 420) / 2 = 750. On the second monitor it is 1920 + (1280 - 420) / 2 = 2350. An area
  // narrower than the bar gives a negative offset, not a clamped one.
  EXPECT_EQ(bar_position(0, 0, 1920), (platform::x11::Point{750, 10}));
  EXPECT_EQ(bar_position(1920, 24, 3200), (platform::x11::Point{2350, 34}));
  EXPECT_EQ(bar_position(0, 0, 400), (platform::x11::Point{-10, 10}));  // truncates toward zero
  EXPECT_EQ(learn_prompt_text("jon", "John"), "jon \u2192 John");
  // With no heard text there is no arrow either; the whole line is empty.
  EXPECT_EQ(learn_prompt_text("", "John"), "");

  auto p = bar_paint("jon \u2192 John", kPromptWidth, kPromptHeight);
  EXPECT_EQ(p.background, (platform::x11::Rgb{30, 30, 26}));
  ASSERT_EQ(p.fills.size(), 2u);
  // These boxes must agree with the ranges in the click test, or a click would miss the button
  // that is drawn.
  EXPECT_EQ(p.fills[0].box, (platform::x11::Rect{272, 6, 68, 28}));
  EXPECT_EQ(p.fills[1].box, (platform::x11::Rect{348, 6, 64, 28}));
  ASSERT_EQ(p.texts.size(), 3u);
  // The text box ends at 14 + 248 = 262, which leaves 10 px before Save.
  EXPECT_EQ(p.texts[0].box, (platform::x11::Rect{14, 0, 248, 40}));
  EXPECT_EQ(p.texts[1].text, "Save");
  EXPECT_EQ(p.texts[2].text, "Skip");
}

TEST_F(LearningTest, OpenTrimsTheTexts) {
  open_learn_prompt("  jon \n", "\tJohn ");
  LearnPromptState s = learn_prompt_state();
  EXPECT_EQ(s.heard, "jon");
  EXPECT_EQ(s.meant, "John");
  EXPECT_TRUE(s.pending_since);
  close_learn_prompt();
  s = learn_prompt_state();
  // The empty time is what marks the bar as closed, so callers must test it and not the texts.
  EXPECT_FALSE(s.pending_since);
  EXPECT_EQ(s.heard, "jon");  // the texts stay until the next offer
}

}  // namespace
}  // namespace vorda::dictation
