#include "util/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

// Logs quote transcripts and model answers: the folder (0700) and its files (0600) are the
// owner's alone, whatever the umask.
spdlog::file_event_handlers private_file_handlers() {
  spdlog::file_event_handlers h;
  // The file exists with mode 0600 before the sink opens it, so it is never readable by
  // others, not even for a moment; one made earlier with a wider mode is narrowed.
  h.before_open = [](const spdlog::filename_t& name) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  };
  h.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    if (!file) return;
    struct stat st {};
    if (::fstat(::fileno(file), &st) == 0 && (st.st_mode & 0077) != 0) ::fchmod(::fileno(file), 0600);
  };
  return h;
}

}  // namespace

void init(const std::filesystem::path& folder, bool also_stderr) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::vector<spdlog::sink_ptr> sinks;
  try {
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (folder / kLogFileName).string(), kMaxLogBytes, 2, false, private_file_handlers()));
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
  // Every record reaches the file as it is written, so the diagnostic tail (read by
  // another process, or by this one) sees the newest lines.
  l->flush_on(spdlog::level::trace);
  r.loggers.push_back(l);
  return l;
}

void flush() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (auto& l : r.loggers) l->flush();
}

void RepeatedWarning::close_locked() {
  if (count_ > 1) get(module_)->info("{} (repeated {} times)", text_, count_);
  text_.clear();
  count_ = 0;
}

void RepeatedWarning::warn(const std::string& text) {
  std::lock_guard lock(mu_);
  if (count_ > 0 && text == text_) {
    ++count_;
    return;
  }
  close_locked();
  get(module_)->warn("{}", text);
  text_ = text;
  count_ = 1;
}

void RepeatedWarning::clear() {
  std::lock_guard lock(mu_);
  close_locked();
}

bool RepeatedWarning::active() const {
  std::lock_guard lock(mu_);
  return count_ > 0;
}

}  // namespace vorda::log
