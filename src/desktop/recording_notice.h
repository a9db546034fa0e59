// Closing the window "main" only hides it, and a live session goes on recording. So that the
// microphone is never on with nothing on screen, each hide during a live session tells the
// person: a desktop notification (the session bus's org.freedesktop.Notifications) whose
// default action shows the window again; where that service does not answer within a second, a
// dialog that offers to keep recording or to end the session. The notice is withdrawn when the
// window shows again or the session is no longer live.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorda::desktop {

// The texts of the notice.
inline constexpr const char* kRecordingNoticeTitle = "vorda is still recording";
inline constexpr const char* kRecordingNoticeBody = "The window is closed, but the session goes on. Click to show vorda.";
inline constexpr const char* kRecordingNoticeShow = "Show vorda";
inline constexpr const char* kRecordingDialogText =
    "The window is closed, but the session goes on and the microphone stays on.";
inline constexpr const char* kKeepRecording = "Keep recording";
inline constexpr const char* kEndSession = "End session";

struct RecordingNoticeHooks {
  // Answers (on the main thread) the id of the live session, or nothing when none is live.
  std::function<void(std::function<void(std::optional<std::string>)>)> live_session;
  // Shows the window "main" (the notification's default action).
  std::function<void()> show_window;
  // Ends the live session `id` (the dialog's "End session").
  std::function<void(const std::string& id)> end_session;
};

// Every function runs on the main thread (the GTK event loop).
class RecordingNotice {
 public:
  explicit RecordingNotice(RecordingNoticeHooks hooks,
                           std::chrono::milliseconds service_wait = std::chrono::seconds(1),
                           std::chrono::milliseconds live_check_every = std::chrono::seconds(1));
  ~RecordingNotice();
  RecordingNotice(const RecordingNotice&) = delete;
  RecordingNotice& operator=(const RecordingNotice&) = delete;

  // The window was hidden: one notice when a session is live.
  void window_hidden();
  // The window shows again: the notice is withdrawn.
  void window_shown();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorda::desktop
