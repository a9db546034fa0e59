#include "util/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <vector>

#include "util/time.h"

namespace vorda::log {
namespace {

// The record's time as the program writes every time: RFC 3339 in UTC, here always with
// three fraction digits ("2026-12-14T13:19:17.042+00:00").
class RecordTime final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string text = timefmt::rfc3339_millis(std::chrono::time_point_cast<std::chrono::nanoseconds>(msg.time));
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<RecordTime>(); }
};

std::unique_ptr<spdlog::formatter> record_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  f->add_flag<RecordTime>('*').set_pattern("[%*] [%l] [%n] %v");
  return f;
}

struct Registry {
  std::mutex mu;
  std::vector<spdlog::sink_ptr> sinks;
  spdlog::level::level_enum level = spdlog::level::warn;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_formatter(record_formatter());
    reg->sinks.push_back(err);
    return reg;
  }();
  return *r;
}

}  // namespace

void init(const std::filesystem::path& folder, bool also_stderr) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::vector<spdlog::sink_ptr> sinks;
  try {
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>((folder / kLogFileName).string(), kMaxLogBytes, 2));
  } catch (const spdlog::spdlog_ex&) {
    // No writable log folder: keep logging to standard error only.
    also_stderr = true;
  }
  if (also_stderr) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  for (auto& s : sinks) s->set_formatter(record_formatter());
  r.sinks = sinks;
  r.level = spdlog::level::info;
  for (auto& l : r.loggers) {
    l->sinks() = r.sinks;
    l->set_level(r.level);
  }
}

std::shared_ptr<spdlog::logger> get(const std::string& module) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (auto& l : r.loggers)
    if (l->name() == module) return l;
  auto l = std::make_shared<spdlog::logger>(module, r.sinks.begin(), r.sinks.end());
  l->set_level(r.level);
  l->flush_on(spdlog::level::warn);
  r.loggers.push_back(l);
  return l;
}

void flush() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (auto& l : r.loggers) l->flush();
}

}  // namespace vorda::log
