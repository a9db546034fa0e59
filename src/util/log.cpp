#include "util/log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <vector>

namespace vorda::log {
namespace {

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
    reg->sinks.push_back(err);
    return reg;
  }();
  return *r;
}

constexpr const char* kPattern = "[%Y-%m-%dT%H:%M:%S%.f%z] [%l] [%n] %v";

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
  for (auto& s : sinks) s->set_pattern(kPattern);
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
