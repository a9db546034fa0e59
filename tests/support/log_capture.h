// The records of one module's logger while the capture lives: a ring-buffer sink added to the
// logger (at info level, or the level given) on construction and removed, with the old level
// back, on destruction.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.h"

namespace vorda::testing {

struct LogCapture {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(500);
  std::shared_ptr<spdlog::logger> logger;
  spdlog::level::level_enum was;

  explicit LogCapture(const std::string& module, spdlog::level::level_enum level = spdlog::level::info)
      : logger(vorda::log::get(module)), was(logger->level()) {
    sink->set_pattern("%v");
    logger->sinks().push_back(sink);
    logger->set_level(level);
  }
  ~LogCapture() {
    auto& s = logger->sinks();
    s.erase(std::remove(s.begin(), s.end(), sink), s.end());
    logger->set_level(was);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() { return sink->last_formatted(); }
  // The records' texts, without their line ends, oldest first.
  std::vector<std::string> texts() {
    std::vector<std::string> out = lines();
    for (auto& line : out)
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return out;
  }
  // How many records hold `text`.
  std::size_t count(const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  bool saw(const std::string& text) { return count(text) > 0; }
  // The levels of the records that hold `text`, oldest first.
  std::vector<spdlog::level::level_enum> levels(const std::string& text) {
    std::vector<spdlog::level::level_enum> out;
    for (const auto& record : sink->last_raw())
      if (std::string_view(record.payload.data(), record.payload.size()).find(text) != std::string_view::npos)
        out.push_back(record.level);
    return out;
  }
};

}  // namespace vorda::testing
