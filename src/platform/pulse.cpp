/*
 * Talks to the sound server through the asynchronous PulseAudio client API and makes its exchanges
 * look like plain blocking calls. Connection::open builds a main loop and a context; a query then
 * issues an operation and hands it to Impl::finish, which turns the loop until the callback has
 * filled a local result. Record streams share their connection's loop, in the order create,
 * connect, start and then repeated drain calls. Replies and sound are taken in only while one of
 * these calls turns the loop, and a Connection must outlive its streams.
 */
#include "platform/pulse.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace vorda::platform::pulse {

namespace {

using Clock = std::chrono::steady_clock;

// How long one exchange with the server may take before it counts as failed.
constexpr std::chrono::seconds kExchangeLimit{5};

std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

struct Connection::Impl {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  // The context goes first because it works through the loop's API table, so the loop has to exist
  // until the context is released. An open that failed halfway leaves one or both null.
  ~Impl() {
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_mainloop_free(loop);
  }

  std::string error_text() const { return pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN); }

  bool context_alive() const {
    const pa_context_state_t s = pa_context_get_state(context);
    return s != PA_CONTEXT_FAILED && s != PA_CONTEXT_TERMINATED;
  }

  // Runs the main loop until `done` holds; false when the time limit passed or the loop
  // failed first.
  template <class Pred>
  bool run_until(Pred done) {
    const auto end = Clock::now() + kExchangeLimit;
    while (!done()) {
      if (Clock::now() >= end) return false;
      // The timeout is in microseconds: a poll sleeps at most 50 ms, so the limit is looked at
      // again even when the server stays silent.
      if (pa_mainloop_prepare(loop, 50'000) < 0) return false;
      if (pa_mainloop_poll(loop) < 0) return false;
      if (pa_mainloop_dispatch(loop) < 0) return false;
    }
    return true;
  }

  // Waits for an operation to finish; the error text when it did not.
  Status finish(pa_operation* op) {
    if (!op) return err(error_text());
    // A lost connection also ends the wait, since no reply can come any more.
    const bool done = run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !context_alive(); });
    const bool finished = pa_operation_get_state(op) == PA_OPERATION_DONE;
    // Cancelling keeps the callback from running later, when the caller's local result it writes
    // to is gone.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    // The context's last error says nothing about a wait that ran out, so the timeout text is
    // given explicitly while the connection is alive.
    if (!done && context_alive()) return err(pa_strerror(PA_ERR_TIMEOUT));
    if (!finished || !context_alive()) return err(error_text());
    return {};
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::open(const std::string& client_name) {
  auto impl = std::make_unique<Impl>();
  impl->loop = pa_mainloop_new();
  if (!impl->loop) return err(pa_strerror(PA_ERR_INTERNAL));
  impl->context = pa_context_new(pa_mainloop_get_api(impl->loop), client_name.c_str());
  if (!impl->context) return err(pa_strerror(PA_ERR_INTERNAL));
  if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return err(impl->error_text());
  // Failure has to end the wait too, or a refused connection would cost the full five seconds.
  const bool settled = impl->run_until([&] {
    const pa_context_state_t s = pa_context_get_state(impl->context);
    return s == PA_CONTEXT_READY || s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
  });
  if (!settled) return err(pa_strerror(PA_ERR_TIMEOUT));
  if (pa_context_get_state(impl->context) != PA_CONTEXT_READY) return err(impl->error_text());
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

Result<ServerDefaults> Connection::defaults() {
  ServerDefaults out;
  auto cb = [](pa_context*, const pa_server_info* info, void* data) {
    auto* d = static_cast<ServerDefaults*>(data);
    if (!info) return;
    d->source = text_of(info->default_source_name);
    d->sink = text_of(info->default_sink_name);
  };
  auto done = impl_->finish(pa_context_get_server_info(impl_->context, cb, &out));
  if (!done.ok()) return std::move(done).take_error();
  return out;
}

namespace {

// Copies everything out, because the library's record is valid only during the callback.
Source source_from(const pa_source_info* info) {
  Source s;
  s.index = info->index;
  s.name = text_of(info->name);
  s.description = text_of(info->description);
  s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  s.rate = info->sample_spec.rate;
  s.channels = info->sample_spec.channels;
  return s;
}

// What a list callback gathers. The library calls it once per entry with eol 0, then once more
// with a positive eol at the end or a negative one on an error; the error is kept in a flag
// because the operation itself can still finish normally.
template <class T>
struct ListState {
  std::vector<T> items;
  bool failed = false;
};

}  // namespace

Result<std::vector<Source>> Connection::sources() {
  ListState<Source> state;
  auto cb = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* st = static_cast<ListState<Source>*>(data);
    if (eol < 0) st->failed = true;
    if (eol || !info) return;
    st->items.push_back(source_from(info));
  };
  auto done = impl_->finish(pa_context_get_source_info_list(impl_->context, cb, &state));
  if (!done.ok()) return std::move(done).take_error();
  if (state.failed) return err(impl_->error_text());
  return std::move(state.items);
}

Result<Source> Connection::source(const std::string& name) {
  ListState<Source> state;
  auto cb = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* st = static_cast<ListState<Source>*>(data);
    if (eol < 0) st->failed = true;
    if (eol || !info) return;
    st->items.push_back(source_from(info));
  };
  auto done = impl_->finish(pa_context_get_source_info_by_name(impl_->context, name.c_str(), cb, &state));
  if (!done.ok()) return std::move(done).take_error();
  // An unknown name normally comes back as a negative eol with the reason in the context; an empty
  // answer without that flag is reported as no such entity.
  if (state.items.empty()) return err(state.failed ? impl_->error_text() : pa_strerror(PA_ERR_NOENTITY));
  return std::move(state.items.front());
}

Result<Sink> Connection::sink(const std::string& name) {
  ListState<Sink> state;
  auto cb = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* st = static_cast<ListState<Sink>*>(data);
    if (eol < 0) st->failed = true;
    if (eol || !info) return;
    st->items.push_back(Sink{info->index, text_of(info->name), text_of(info->monitor_source_name)});
  };
  auto done = impl_->finish(pa_context_get_sink_info_by_name(impl_->context, name.c_str(), cb, &state));
  if (!done.ok()) return std::move(done).take_error();
  if (state.items.empty()) return err(state.failed ? impl_->error_text() : pa_strerror(PA_ERR_NOENTITY));
  return std::move(state.items.front());
}

Result<std::vector<SinkInput>> Connection::sink_inputs() {
  ListState<SinkInput> state;
  auto cb = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* st = static_cast<ListState<SinkInput>*>(data);
    if (eol < 0) st->failed = true;
    if (eol || !info) return;
    SinkInput in;
    in.index = info->index;
    in.sink = info->sink;
    if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
      std::uint32_t v = 0;
      const std::string_view t(pid);
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      // The whole text has to be a number that fits 32 bits: "1234" gives 1234, while "12a" stops
      // early and an empty or too large value sets ec, and pid then stays unset.
      if (ec == std::errc() && end == t.data() + t.size()) in.pid = v;
    }
    in.binary = text_of(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY));
    st->items.push_back(std::move(in));
  };
  auto done = impl_->finish(pa_context_get_sink_input_info_list(impl_->context, cb, &state));
  if (!done.ok()) return std::move(done).take_error();
  if (state.failed) return err(impl_->error_text());
  return std::move(state.items);
}

// ---- record streams ----

struct RecordStream::State {
  pa_stream* stream = nullptr;
  std::size_t frame_bytes = 0;
  std::size_t rate = 0;
  std::vector<float> aligned;  // for a fragment whose bytes are not float-aligned

  ~State() {
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
  }
};

RecordStream::RecordStream(Connection& connection, std::unique_ptr<State> state)
    : connection_(connection), state_(std::move(state)) {}

RecordStream::~RecordStream() = default;

Result<std::unique_ptr<RecordStream>> RecordStream::create(Connection& connection, const std::string& name,
                                                           std::uint32_t rate, std::uint8_t channels) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, channels};
  // Turns away a zero rate or channel count, so frame_bytes is never zero when drain divides by
  // it.
  if (!pa_sample_spec_valid(&spec)) return err(pa_strerror(PA_ERR_INVALID));
  pa_channel_map map;
  if (!pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT)) return err(pa_strerror(PA_ERR_INVALID));
  auto state = std::make_unique<State>();
  state->stream = pa_stream_new(connection.impl_->context, name.c_str(), &spec, &map);
  if (!state->stream) return err(connection.impl_->error_text());
  state->frame_bytes = pa_frame_size(&spec);
  state->rate = rate;
  return std::unique_ptr<RecordStream>(new RecordStream(connection, std::move(state)));
}

Status RecordStream::connect(const std::string& source) {
  auto& c = *connection_.impl_;
  // A one-second buffer, handed over in fragments of about 20 ms.
  pa_buffer_attr attr;
  // All bits set is the library's value for leaving a field to the server; the two fields that
  // matter for recording are set next.
  std::memset(&attr, 0xff, sizeof attr);
  attr.maxlength = static_cast<std::uint32_t>(state_->frame_bytes * state_->rate);
  // At 48000 Hz stereo a frame is 8 bytes, so maxlength is 384000 and a fragment 8 * 960 = 7680
  // bytes. Below 50 Hz the division gives 0, and one frame is used instead.
  attr.fragsize = static_cast<std::uint32_t>(state_->frame_bytes * (state_->rate / 50 ? state_->rate / 50 : 1));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(state_->stream, source.c_str(), &attr, flags) < 0) return err(c.error_text());
  const bool settled = c.run_until([&] {
    const pa_stream_state_t s = pa_stream_get_state(state_->stream);
    return s != PA_STREAM_CREATING && s != PA_STREAM_UNCONNECTED;
  });
  if (!settled) return err(pa_strerror(PA_ERR_TIMEOUT));
  if (pa_stream_get_state(state_->stream) != PA_STREAM_READY) return err(c.error_text());
  return {};
}

namespace {

// A finished operation only means that the server answered; whether it agreed arrives separately
// in the callback's success argument.
struct Outcome {
  bool success = false;
};

void on_success(pa_stream*, int success, void* data) { static_cast<Outcome*>(data)->success = success != 0; }

}  // namespace

Status RecordStream::start() {
  auto& c = *connection_.impl_;
  Outcome outcome;
  auto done = c.finish(pa_stream_cork(state_->stream, 0, on_success, &outcome));
  if (!done.ok()) return done;
  if (!outcome.success) return err(c.error_text());
  return {};
}

Status RecordStream::drain(const Sink& sink) {
  auto& c = *connection_.impl_;
  // Take in whatever the server has sent, without waiting.
  for (int i = 0; i < 10'000; ++i) {
    // Zero means nothing was pending and a negative value that the loop failed. The bound on
    // rounds keeps a steady flow of events from holding the caller here.
    const int dispatched = pa_mainloop_iterate(c.loop, 0, nullptr);
    if (dispatched <= 0) break;
  }
  if (!c.context_alive()) return err(c.error_text());
  if (pa_stream_get_state(state_->stream) != PA_STREAM_READY) return err(c.error_text());
  while (pa_stream_readable_size(state_->stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(state_->stream, &data, &bytes) < 0) return err(c.error_text());
    // An empty buffer must not be dropped, so the loop is left before the drop below.
    if (bytes == 0) break;  // nothing more in the buffer
    if (data) {             // no data with a length is a hole: lost sound, skipped
      // Counts single floats of whole frames: 7680 bytes of stereo give 960 frames, so 1920.
      const std::size_t count = (bytes / state_->frame_bytes) * (state_->frame_bytes / sizeof(float));
      if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0) {
        sink(static_cast<const float*>(data), count);
      } else {
        state_->aligned.resize(count);
        std::memcpy(state_->aligned.data(), data, count * sizeof(float));
        sink(state_->aligned.data(), count);
      }
    }
    // Needed for holes as well, or the next peek would return the same fragment. It also
    // invalidates the data, so the sink must use or copy its samples before it returns.
    pa_stream_drop(state_->stream);
  }
  return {};
}

void RecordStream::stop() {
  auto& c = *connection_.impl_;
  // Corking needs a ready stream; one never connected or already ended is left alone. The wait for
  // the reply can last up to the exchange limit.
  if (pa_stream_get_state(state_->stream) != PA_STREAM_READY) return;
  (void)c.finish(pa_stream_cork(state_->stream, 1, nullptr, nullptr));
}

}  // namespace vorda::platform::pulse
