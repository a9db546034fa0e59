/*
 * Gives the embedded page a `SpeechRecognition` constructor backed by the local speech engine. A
 * user script defines it at document start; its start, stop and abort calls arrive in
 * `on_message`, which passes them to the installed recognizer. Events travel back through
 * `send_event` into the script's `deliver`, which finds the recognition by id and fires the page's
 * handlers. `speech_engine_changed` offers or withdraws the constructor both in the open page and
 * for later loads. The shared state in `g_page` belongs to the main thread, so work from elsewhere
 * goes through `on_main`.
 */
#include "desktop/speech_recognizer.h"

#include <webkit2/webkit2.h>

#include "audio/speech_session.h"
#include "audio/whisper_server.h"
#include "desktop/main_thread.h"
#include "desktop/shell.h"
#include "json/writer.h"
#include "util/log.h"

namespace vorda::desktop {

namespace {

using nlohmann::json;

// The script in `kScript` spells this name out in `messageHandlers.vordaSpeech`, and the signal
// connected in `install_page_speech` carries it as its detail, so all of them must change
// together.
constexpr const char* kHandler = "vordaSpeech";

// The constructor as the page sees it. Results keep the standard shapes: a list of results
// (each with `isFinal` and its alternatives) that grows through a continuous recognition,
// `resultIndex` the first one changed.
constexpr const char* kScript = R"JS(
(() => {
  if (window.__vordaSpeechInstalled) return;
  window.__vordaSpeechInstalled = true;
  const bridge = () => window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vordaSpeech;
  const post = (message) => {
    try {
      return Promise.resolve(bridge().postMessage(message));
    } catch (e) {
      return Promise.reject(e);
    }
  };
  const running = new Map();
  let nextId = Math.floor(Math.random() * 1e9) * 1000;
  let goneUntil = 0;

  class SpeechRecognitionAlternative {
    constructor(transcript, confidence) {
      this.transcript = transcript;
      this.confidence = confidence;
    }
  }
  class SpeechRecognitionResult {
    constructor(alternatives, isFinal) {
      alternatives.forEach((a, i) => { this[i] = a; });
      this.length = alternatives.length;
      this.isFinal = isFinal;
    }
    item(i) { return this[i] ?? null; }
    *[Symbol.iterator]() { for (let i = 0; i < this.length; i++) yield this[i]; }
  }
  class SpeechRecognitionResultList {
    constructor(results) {
      results.forEach((r, i) => { this[i] = r; });
      this.length = results.length;
    }
    item(i) { return this[i] ?? null; }
    *[Symbol.iterator]() { for (let i = 0; i < this.length; i++) yield this[i]; }
  }
  class SpeechRecognitionEvent extends Event {
    constructor(type, init = {}) {
      super(type);
      this.resultIndex = init.resultIndex ?? 0;
      this.results = init.results ?? new SpeechRecognitionResultList([]);
    }
  }
  class SpeechRecognitionErrorEvent extends Event {
    constructor(type, init = {}) {
      super(type);
      this.error = init.error ?? '';
      this.message = init.message ?? '';
    }
  }
  const handlerNames = ['start', 'audiostart', 'soundstart', 'speechstart', 'speechend', 'soundend', 'audioend',
                        'result', 'nomatch', 'error', 'end'];

  class SpeechRecognition extends EventTarget {
    constructor() {
      super();
      this.continuous = false;
      this.interimResults = false;
      this.lang = '';
      this.maxAlternatives = 1;
      this.processLocally = true;
      this.grammars = null;
      for (const name of handlerNames) this['on' + name] = null;
      Object.defineProperty(this, '_state', {value: {id: 0, results: [], audio: false, speech: false}, enumerable: false});
    }
    start() {
      const s = this._state;
      if (s.id) throw new DOMException('The recognition has already started.', 'InvalidStateError');
      if (Date.now() < goneUntil) throw new DOMException('The speech engine is not available.', 'NotAllowedError');
      s.id = ++nextId;
      s.results = [];
      s.audio = false;
      s.speech = false;
      running.set(s.id, this);
      const id = s.id;
      post({op: 'start', id, continuous: !!this.continuous, interimResults: !!this.interimResults,
            lang: String(this.lang || 'en-US')})
        .then((answer) => {
          if (!answer || !answer.err) return;
          deliver(id, {type: 'error', error: answer.error || 'aborted', message: answer.err,
                       engineGone: !!answer.engineGone, retryAfterMs: answer.retryAfterMs || 0});
          deliver(id, {type: 'end'});
        }, (e) => {
          deliver(id, {type: 'error', error: 'aborted', message: String(e && e.message || e)});
          deliver(id, {type: 'end'});
        });
    }
    stop() {
      if (this._state.id) post({op: 'stop', id: this._state.id}).catch(() => {});
    }
    abort() {
      if (this._state.id) post({op: 'abort', id: this._state.id}).catch(() => {});
    }
    _fire(event) {
      this.dispatchEvent(event);
      const handler = this['on' + event.type];
      if (typeof handler === 'function') {
        try { handler.call(this, event); } catch (e) { setTimeout(() => { throw e; }); }
      }
    }
  }
  SpeechRecognition.vordaLocal = true;

  const deliver = (id, e) => {
    const rec = running.get(id);
    if (!rec) return;
    const s = rec._state;
    switch (e.type) {
      case 'start':
        rec._fire(new Event('start'));
        break;
      case 'audiostart':
        s.audio = true;
        rec._fire(new Event('audiostart'));
        break;
      case 'speechstart':
        s.speech = true;
        rec._fire(new Event('soundstart'));
        rec._fire(new Event('speechstart'));
        break;
      case 'result': {
        const alternative = new SpeechRecognitionAlternative(String(e.transcript ?? ''), e.final ? 0.9 : 0.5);
        s.results[e.index] = new SpeechRecognitionResult([alternative], !!e.final);
        for (let i = 0; i < s.results.length; i++) {
          if (!s.results[i]) s.results[i] = new SpeechRecognitionResult([], true);
        }
        rec._fire(new SpeechRecognitionEvent('result', {resultIndex: e.index,
          results: new SpeechRecognitionResultList(s.results.slice(0, e.index + 1))}));
        break;
      }
      case 'error':
        if (e.engineGone) goneUntil = Date.now() + Number(e.retryAfterMs || 0);
        rec._fire(new SpeechRecognitionErrorEvent('error', {error: String(e.error), message: String(e.message ?? '')}));
        break;
      case 'end':
        running.delete(id);
        s.id = 0;
        if (s.speech) {
          rec._fire(new Event('speechend'));
          rec._fire(new Event('soundend'));
        }
        if (s.audio) rec._fire(new Event('audioend'));
        rec._fire(new Event('end'));
        break;
    }
  };

  const offer = (available) => {
    for (const name of ['SpeechRecognition', 'webkitSpeechRecognition']) {
      try { delete window[name]; } catch (e) {}
      if (available) {
        Object.defineProperty(window, name, {value: SpeechRecognition, configurable: true, writable: true});
      } else if (name in window) {
        Object.defineProperty(window, name, {value: undefined, configurable: true, writable: true});
      }
    }
  };
  window.__vordaSpeechEvent = deliver;
  window.__vordaSpeechAvailable = (available) => {
    if (available) goneUntil = 0;
    offer(!!available);
  };
  offer(__AVAILABLE__);
})();
)JS";

// The state the main thread keeps; set once by install_page_speech.
struct PageSpeech {
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Holds a reference of our own beside the content manager's, so that `set_script` can later name
  // the script to remove.
  WebKitUserScript* script = nullptr;
  // A copy, used by `on_message` to decide whether the view is at the application's own origin.
  PageServing serving;
  // The state the current script was built for; `speech_engine_changed` compares against it to
  // skip work when nothing changed.
  bool available = false;
  // 0 means none. The page counts up from a random multiple of 1000: a random value of 0.5 gives
  // 500000000000, so the first id is 500000000001. Ids are thus at least 1, and a late event from
  // before a reload is unlikely to match a recognition of the new page.
  std::uint64_t last_id = 0;  // the page's latest recognition
};
PageSpeech* g_page = nullptr;  // main thread only

// The text is copied into the closure because the caller's string may be gone when it runs.
// `g_page` is tested inside it, on the main thread, and before the page is installed the script is
// dropped. The result of the evaluation is ignored.
void run_in_page(const std::string& script) {
  on_main([script] {
    if (!g_page || !g_page->view) return;
    webkit_web_view_evaluate_javascript(g_page->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// Handed to the recognizer as its event callback. The JSON is placed in the script as a literal,
// so an event for id 7 becomes a call of `__vordaSpeechEvent(7, {...})`; the leading test makes it
// do nothing in a document without the script. `deliver` drops ids it does not know, including
// those that already had their `end`. For a first `result` with index 2 it fills places 0 and 1
// with empty final results, so the page's list has no holes.
void send_event(std::uint64_t id, const json& event) {
  run_in_page("window.__vordaSpeechEvent && window.__vordaSpeechEvent(" + std::to_string(id) + ", " +
              vorda::json::dump(event) + ");");
}

// Main thread: the script for later loads follows the engine's state.
void set_script(bool available) {
  // The old script has to go first. With both present, the older would run first on the next load
  // and set `__vordaSpeechInstalled`, and the newer one, with the current state, would return at
  // once.
  if (g_page->script) {
    webkit_user_content_manager_remove_script(g_page->content, g_page->script);
    webkit_user_script_unref(g_page->script);
  }
  const std::string source = page_speech_script(available);
  // Injection at document start puts the constructor in place before the page's own scripts look
  // for it. Only the top frame gets it, not embedded frames.
  g_page->script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(g_page->content, g_page->script);
  g_page->available = available;
}

// Resolves the page's promise even when the body holds `err`; the script's `start` looks for that
// field and turns it into an `error` event followed by `end`. Each path through `on_message` calls
// this once.
void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const json& body) {
  const std::string text = vorda::json::dump(body);
  JSCValue* v = jsc_value_new_from_json(ctx, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

void on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(value);
  // Before a page is installed or has an address, `uri` is null and the call is refused like one
  // from a foreign origin. This comes before the message is read.
  const char* uri = g_page && g_page->view ? webkit_web_view_get_uri(g_page->view) : nullptr;
  if (!uri || !is_app_origin(uri, g_page->serving)) {
    log::get("speech")->warn("refused a speech call from outside the application's page");
    answer(reply, ctx, json{{"err", "Speech recognition is only for the application's own page."}, {"error", "not-allowed"}});
    return;
  }
  char* raw = jsc_value_to_json(value, 0);
  // With exceptions turned off, broken JSON gives a discarded value, and a missing text gives
  // null; neither is an object, so both end in the refusal below.
  json msg = raw ? json::parse(raw, nullptr, false) : json();
  g_free(raw);
  // The parser stores whole numbers from zero up as unsigned, so an id of -1 or 1.5 is refused
  // here and the conversion to 64 bits below is exact.
  if (!msg.is_object() || !msg.contains("op") || !msg["op"].is_string() || !msg.contains("id") ||
      !msg["id"].is_number_unsigned()) {
    answer(reply, ctx, json{{"err", "A speech call needs {op, id}."}});
    return;
  }
  const std::string op = msg["op"].get<std::string>();
  const auto id = msg["id"].get<std::uint64_t>();
  auto recognizer = audio::installed_recognizer();
  if (!recognizer) {
    // Its files went away under a page that was offered the constructor: like an engine
    // that cannot start, so the page's callers stop instead of retrying for ever.
    log::get("speech")->warn("speech recognition asked for, but the speech engine is not installed");
    // The script fires `error` and `end`, then lets `start()` throw NotAllowedError for the next
    // 30000 ms, or until `__vordaSpeechAvailable(true)` clears the wait.
    answer(reply, ctx, json{{"err", "The speech engine is not installed."}, {"error", "aborted"}, {"engineGone", true},
                            {"retryAfterMs", 30'000}});
    return;
  }
  if (op == "start") {
    audio::RecognitionSettings settings;
    settings.continuous = msg.value("continuous", false);
    settings.interim_results = msg.value("interimResults", false);
    // A missing or non-text language leaves the default of the settings in place.
    if (auto lang = msg.find("lang"); lang != msg.end() && lang->is_string()) settings.lang = lang->get<std::string>();
    // Remembered so that a new page load can abort this recognition; see the load handler in
    // `install_page_speech`.
    g_page->last_id = id;
    // What is heard comes back later through `send_event` under the same id, not in the answer to
    // this call.
    recognizer->start(id, settings, send_event);
  } else if (op == "stop") {
    recognizer->stop(id);
  } else if (op == "abort") {
    recognizer->abort(id);
  } else {
    answer(reply, ctx, json{{"err", "Unknown speech call " + op + "."}});
    return;
  }
  // Says only that the call was passed on. The script does nothing with it; its state moves on
  // through events alone.
  answer(reply, ctx, json{{"ok", nullptr}});
}

}  // namespace

// The mark must stay in `kScript`: without it `find` returns npos and `replace` throws. With
// `false` the script still installs its event and availability functions and merely hides the two
// constructor names, so the engine can be offered later without a reload.
std::string page_speech_script(bool available) {
  std::string s = kScript;
  const std::string mark = "__AVAILABLE__";
  s.replace(s.find(mark), mark.size(), available ? "true" : "false");
  return s;
}

// Only the first call has an effect; later ones return at once, even for another view. Call it on
// the main thread and before the page loads, since an injected script reaches only documents
// loaded after it was added.
void install_page_speech(WebKitWebView* view, const PageServing& serving) {
  if (g_page) return;
  g_page = new PageSpeech();
  g_page->view = view;
  g_page->serving = serving;
  g_page->content = webkit_web_view_get_user_content_manager(view);
  // The null world name means the default script world, the one the page's own scripts run in, so
  // they can see the handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(g_page->content, kHandler, nullptr);
  g_signal_connect(g_page->content, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     on_message(value, reply);
                     // Tells WebKit the message was dealt with; `on_message` has already sent the
                     // reply by then.
                     return TRUE;
                   }),
                   nullptr);
  // A page that goes away takes its recognition with it.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     // Acts at the start of a load, while the id still belongs to the page being
                     // left. Setting it to 0 afterwards keeps the next load from aborting the same
                     // recognition again.
                     if (e != WEBKIT_LOAD_STARTED || !g_page->last_id) return;
                     if (auto recognizer = audio::installed_recognizer()) recognizer->abort(g_page->last_id);
                     g_page->last_id = 0;
                   }),
                   nullptr);
  // Comes last because `set_script` needs `g_page` and its content manager filled in.
  set_script(audio::speech_engine_ready());
}

// Reacts only to the final stage of the setup. The object test has to come first, as `value`
// throws on any other kind of JSON.
void watch_speech_setup(std::string_view event, const json& payload) {
  if (event == "whisper-setup" && payload.is_object() && payload.value("stage", "") == "done") speech_engine_changed();
}

void speech_engine_changed() {
  // Asked on the calling thread; the closure carries the answer to the main thread, where `g_page`
  // may be touched.
  const bool ready = audio::speech_engine_ready();
  on_main([ready] {
    // Nothing is lost by returning here: `install_page_speech` asks for the engine's state itself.
    if (!g_page) return;
    if (ready) {
      // Placed before the comparison below, so it also happens when the engine was set up again
      // while the page already had the constructor.
      if (auto recognizer = audio::installed_recognizer()) recognizer->clear_gone();
    }
    if (ready == g_page->available) return;
    log::get("speech")->info("speech recognition in the page: {}", ready ? "offered" : "withdrawn");
    // Both steps are needed: `set_script` changes only later loads, and the call after it switches
    // the page that is open now.
    set_script(ready);
    run_in_page(std::string("window.__vordaSpeechAvailable && window.__vordaSpeechAvailable(") +
                (ready ? "true" : "false") + ");");
  });
}

}  // namespace vorda::desktop
