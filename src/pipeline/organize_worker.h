// The organize worker: every 4 seconds it recomputes whether a live session is in
// progress, lists the sessions whose transcript grew since their last organize pass and
// organizes each in turn, counting failures so that a transcript tail the model cannot
// organize is given up after three failures in a row instead of being retried forever.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "pipeline/session_finisher.h"
#include "store/db.h"
#include "util/log.h"

namespace vorda::runtime {
class App;
}

namespace vorda::pipeline {

inline constexpr std::uint32_t kOrganizeGiveUpLimit = 3;
inline constexpr std::int64_t kOrganizeMinNewChars = 40;

struct OrganizeWorkerOptions {
  OrganizeSession organize = program_organize_session();
  std::chrono::milliseconds tick_every{4000};
  // The clock of the live-session rule; empty: the system clock.
  std::function<std::int64_t()> now_secs;
};

// One worker: its failure counts per session live as long as it does (never stored; the
// database keeps its own running count). Its warnings come back every few ticks while the
// model cannot answer: each is written once per state and closed with its count once a
// pass succeeds (log::RepeatedWarning).
class OrganizeWorker {
 public:
  explicit OrganizeWorker(OrganizeWorkerOptions options = {});

  // One tick without the pause before it.
  void tick(runtime::App& app, const std::shared_ptr<store::Db>& db);

  // Consecutive failures of the session so far (0 when none).
  std::uint32_t failures(const std::string& session_id) const;

 private:
  OrganizeWorkerOptions options_;
  std::map<std::string, std::uint32_t> fails_;
  log::RepeatedWarning gave_up_{"pipeline"};
  log::RepeatedWarning soft_fail_{"pipeline"};
};

// The thread body: pauses `tick_every`, runs a tick, and again, until `stop` is requested.
void organize_loop(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, OrganizeWorkerOptions options,
                   runtime::StopSignal& stop);

}  // namespace vorda::pipeline
