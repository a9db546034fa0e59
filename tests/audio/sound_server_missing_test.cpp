// Without a sound server: the microphone list and the computer's sound say which step failed.
// vorda never starts a server of its own; these tests give it a runtime folder where none listens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio/computer_sound.h"
#include "audio/devices.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace {

using namespace vorda;
namespace vt = vorda::testing;
using vt::wait_until;

// Points the sound calls at a runtime folder where no server listens; vorda never starts one.
void without_a_sound_server() {
  ::setenv("XDG_RUNTIME_DIR", vt::fresh_dir("no-server").c_str(), 1);
  ::unsetenv("PULSE_SERVER");
}

TEST(ComputerSound, WithoutAServerEveryStepSaysWhichFailed) {
  without_a_sound_server();
  auto apps = audio::list_computer_audio_apps();
  ASSERT_FALSE(apps.ok());
  EXPECT_TRUE(apps.error().starts_with("audio device list: ")) << apps.error();
  auto started = audio::start_computer_loopback(std::nullopt);
  if (started.ok()) {
    // On a slow machine the failure can come after the start's 120 ms wait.
    ASSERT_TRUE(wait_until([] { return !audio::computer_loopback_running(); }));
  } else {
    EXPECT_EQ(started.error(), audio::loopback_error().value_or(""));
  }
  EXPECT_TRUE(audio::loopback_error().value_or("").starts_with("audio enumerator: ")) << audio::loopback_error().value_or("");
  EXPECT_FALSE(audio::computer_loopback_running());
}

TEST(Microphones, WithoutAServerTheListSaysSo) {
  without_a_sound_server();
  auto list = audio::list_audio_input_devices();
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(list.error().starts_with("audio enumerator: ")) << list.error();
  EXPECT_GT(list.error().size(), std::string("audio enumerator: ").size());
}

}  // namespace
