// The shell's updater module ("plugin:updater|check", "download", "install",
// "download_and_install"): the application's update endpoints and key, the update found by
// the last check, and the package downloaded for it. Each call runs off the event loop and
// answers once; download progress goes to the page as the event "update-download" with
// {event: "Started", data: {contentLength}}, {event: "Progress", data: {chunkLength}} and
// {event: "Finished"}, in that order.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/updater/updater.h"
#include "util/events.h"
#include "util/result.h"

namespace vorda::desktop {

struct AppContext;

class UpdaterModule {
 public:
  UpdaterModule(const AppContext& ctx, EventSink* events);

  // Runs one command on a thread of its own; `done` gets its answer.
  void run(const std::string& command, const nlohmann::json& args, std::function<void(Result<nlohmann::json>)> done);

 private:
  Result<nlohmann::json> check();
  Status download();
  Status install();

  updater::UpdaterSettings settings_;
  EventSink* events_;
  std::mutex mu_;  // one command at a time
  std::optional<updater::UpdateOffer> offer_;
  std::unique_ptr<updater::DownloadedPackage> package_;
};

}  // namespace vorda::desktop
