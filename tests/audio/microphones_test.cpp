// The microphones of a real sound server (a `pulseaudio` daemon each test starts, see
// tests/support/pulse_daemon.h) and the pick of one by its label.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/devices.h"
#include "platform/pulse.h"
#include "support/pulse_daemon.h"
#include "support/test_env.h"

namespace {

using namespace vorda;
namespace vt = vorda::testing;
using vt::PulseDaemon;
using vt::wait_until;

TEST(Microphones, ListsMicrophonesWithoutMonitors) {
  if (auto why = vt::pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
  PulseDaemon server;
  ASSERT_TRUE(server.ready()) << server.log();
  auto list = audio::list_audio_input_devices();
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(*list, (std::vector<audio::CaptureDevice>{{"testmic", "Test Microphone"}}));
}

TEST(Microphones, NoMicrophonesIsAnEmptyList) {
  if (auto why = vt::pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
  PulseDaemon server({.speakers = true, .microphone = false});
  ASSERT_TRUE(server.ready()) << server.log();
  auto list = audio::list_audio_input_devices();
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_TRUE(list->empty());
}

TEST(Microphones, PickByLabel) {
  if (auto why = vt::pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
  PulseDaemon server;
  ASSERT_TRUE(server.ready()) << server.log();
  // More microphones, in this order after testmic: two partial matches for "usb", then the
  // exact name in other letters' case.
  for (auto [name, description] : {std::pair{"webcam", "Webcam USB Mic"}, std::pair{"dock", "Dock usb input"},
                                   std::pair{"headset", "HEADSET MICROPHONE (USB AUDIO)"}}) {
    ASSERT_EQ(server.run_tool({"pactl", "load-module", "module-remap-source", "master=testmic",
                               std::string("source_name=") + name,
                               std::string("source_properties=\"device.description='") + description + "'\""}),
              0);
  }
  // A new source can take over as the default; the default microphone here stays testmic.
  ASSERT_EQ(server.run_tool({"pactl", "set-default-source", "testmic"}), 0);
  auto connection = platform::pulse::Connection::open("vorda test");
  ASSERT_TRUE(connection.ok()) << connection.error();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"usb", "webcam"},
      {"  USB  ", "webcam"},
      {"Headset Microphone (USB Audio)", "headset"},  // exact beats the earlier partial matches
      {"dock usb input", "dock"},
      {"Webcam USB Mic Array", "webcam"},  // the wanted label contains the name
      {"Test Microphone", "testmic"},
      {"nothing like it", "testmic"},  // the default microphone
      {"   ", "testmic"},
      {"", "testmic"},
  };
  for (const auto& [wanted, source] : cases) {
    auto picked = audio::pick_capture_device(**connection, wanted);
    ASSERT_TRUE(picked.ok()) << wanted << ": " << picked.error();
    EXPECT_EQ(*picked, source) << "'" << wanted << "'";
  }
}

}  // namespace
