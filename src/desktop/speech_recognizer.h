// Speech recognition for the window's page. The web view has none of its own, so the
// window offers the page the standard `SpeechRecognition` constructor (and the prefixed
// `webkitSpeechRecognition`, the same one), whose work the local speech engine does
// (audio/speech_session.h). The constructor carries `SpeechRecognition.vordaLocal === true`,
// by which the page knows it recognizes on this machine whatever mode it asks for.
//
// It is defined only while the speech engine and its model are installed; when the engine
// setup finishes it appears in the open page at once, without a reload.
//
// Page -> window: window.webkit.messageHandlers.vordaSpeech.postMessage({op, id, ...}), op
// "start" (with continuous, interimResults, lang), "stop" or "abort"; accepted only from the
// page at the application's own origin (a refusal ends the recognition with "not-allowed"; an
// engine whose files went away, with "aborted" as an engine that cannot start). Window -> page: window.__vordaSpeechEvent(id, event)
// and window.__vordaSpeechAvailable(bool).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "desktop/app_config.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vorda::desktop {

// Installs the constructor's script and the message handler into the view (once, on the
// main thread, before the page loads).
void install_page_speech(WebKitWebView* view, const PageServing& serving);

// The engine may have been installed or removed: offers the constructor (or takes it
// away) in the page as it is now and for later loads. Any thread.
void speech_engine_changed();

// Watches the core's events for the end of the speech engine setup ("whisper-setup" at
// stage "done") and then calls speech_engine_changed.
void watch_speech_setup(std::string_view event, const nlohmann::json& payload);

// The script the page gets; `available` says whether the constructor is defined at once.
std::string page_speech_script(bool available);

}  // namespace vorda::desktop
