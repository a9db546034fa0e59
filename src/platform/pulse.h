// The sound server layer: the PulseAudio client API (PipeWire answers it too), used for
// what the audio subsystem needs of the machine's sound: the microphones (the sources that
// are not monitors), the server's default source and default sink, the default sink's
// monitor (the computer's own sound), the streams playing into a sink (which processes play
// sound), and record streams that hand over float samples at the source's own rate and
// channel count.
//
// vorda never starts a sound server: a connection never autospawns one. Each connection
// has its own main loop and belongs to the thread that uses it. Error texts are the
// server's or the library's own words ("Connection refused", "No such entity" ...); the
// callers put their step's name in front.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vorda::platform::pulse {

struct Source {
  std::uint32_t index = 0;
  std::string name;         // the stable id
  std::string description;  // the friendly name; may be empty
  bool monitor = false;     // the monitor of a sink
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
};

struct Sink {
  std::uint32_t index = 0;
  std::string name;
  std::string monitor_source;  // name of its monitor source
};

struct SinkInput {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  std::optional<std::uint32_t> pid;  // "application.process.id", when it reads as a number
  std::string binary;                // "application.process.binary", may be empty
};

struct ServerDefaults {
  std::string source;  // empty when the server has none
  std::string sink;    // empty when the server has none
};

class RecordStream;

class Connection {
 public:
  // Connects to the user's sound server (as the client library finds it: PULSE_SERVER, the
  // runtime folder ...). Fails with the library's text when no server answers.
  static Result<std::unique_ptr<Connection>> open(const std::string& client_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<ServerDefaults> defaults();
  // Every source in the server's order, monitors included.
  Result<std::vector<Source>> sources();
  Result<Source> source(const std::string& name);
  Result<Sink> sink(const std::string& name);
  Result<std::vector<SinkInput>> sink_inputs();

  struct Impl;

 private:
  friend class RecordStream;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A record stream of 32-bit float samples at the rate and channel count it was made with.
// Made corked: `connect` attaches it to the source, `start` lets sound flow.
class RecordStream {
 public:
  // Interleaved samples of whole frames.
  using Sink = std::function<void(const float* samples, std::size_t count)>;

  static Result<std::unique_ptr<RecordStream>> create(Connection& connection, const std::string& name,
                                                      std::uint32_t rate, std::uint8_t channels);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  Status connect(const std::string& source);
  Status start();
  // Hands every fragment that has arrived to `sink`, oldest first, and answers without
  // waiting. A hole in the stream (sound the server lost) is skipped. Fails only when the
  // connection or the stream has ended.
  Status drain(const Sink& sink);
  // Corks the stream (a failure is ignored).
  void stop();

 private:
  struct State;
  RecordStream(Connection& connection, std::unique_ptr<State> state);
  Connection& connection_;
  std::unique_ptr<State> state_;
};

}  // namespace vorda::platform::pulse
