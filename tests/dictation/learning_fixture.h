// Learning from edits: a fresh listening dictionary, a context source that supplies the
// focused field's text (the foreground window's context has none), and the learning clock
// back at the real time after each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "dictation/dictionary.h"
#include "dictation/edit_learning.h"
#include "dictation/learn_prompt.h"
#include "dictation/typing.h"
#include "support/test_env.h"

namespace vorda::testing {

class LearningTest : public ::testing::Test {
 public:
  void SetUp() override {
    dictation::init_dictionary(fresh_dir("dict") / "listening-dictionary.json");
    dictation::set_learning_clock_offset(std::chrono::milliseconds(0));
    dictation::skip_corrections();
    dictation::forget_last_dictation();
    dictation::set_edit_context_source([this] {
      ++reads;
      std::lock_guard<std::mutex> g(mu);
      return context;
    });
  }
  void TearDown() override {
    dictation::set_edit_context_source(nullptr);
    dictation::set_learning_clock_offset(std::chrono::milliseconds(0));
    dictation::skip_corrections();
  }

  void field(const std::string& nearby, const std::string& app = "editor", const std::string& title = "Notes") {
    std::lock_guard<std::mutex> g(mu);
    context = records::DictationContext{title, app, nearby, false};
  }
  // The dictation of "call jon tomorrow", typed as heard, and the user's fix in the field.
  void dictate_and_fix() {
    dictation::remember_last_dictation("call jon tomorrow", "call jon tomorrow", false);
    field("Call John tomorrow.");
  }

  std::mutex mu;
  records::DictationContext context;
  std::atomic<int> reads{0};
};

}  // namespace vorda::testing
