#include "desktop/updater_module.h"

#include <thread>

#include "desktop/app_config.h"
#include "platform/paths.h"
#include "util/log.h"

using nlohmann::json;

namespace vorda::desktop {

UpdaterModule::UpdaterModule(const AppContext& ctx, EventSink* events) : events_(events) {
  settings_.endpoints = ctx.updater.endpoints;
  settings_.public_key = ctx.updater.public_key;
  settings_.current_version = ctx.identity.version;
  settings_.target = "linux";
}

void UpdaterModule::run(const std::string& command, const json& args,
                        std::function<void(Result<json>)> done) {
  (void)args;
  std::thread([this, command, done = std::move(done)] {
    std::lock_guard lock(mu_);
    Result<json> answer = json(nullptr);
    bool threw = false;
    try {
      if (command == "check") {
        answer = check();
      } else if (command == "download" || command == "install" || command == "download_and_install") {
        Status st;
        if (command != "install") st = download();
        if (st && command != "download") st = install();
        if (!st) answer = std::move(st).take_error();
      } else {
        answer = err("plugin:updater|" + command + " is not available in this desktop shell");
      }
    } catch (const std::exception& e) {
      // Answered, never thrown out of this thread (which would end the application).
      answer = err("plugin:updater|" + command + " failed: " + e.what());
      threw = true;
    }
    // A failed check comes back every few minutes while the service stays away. The check
    // writes its own failures (one line for every address's, folded while it repeats); only
    // one that threw is written here, likewise once per failure and closed by a check that
    // succeeds.
    static log::RepeatedWarning failed_checks("updater");
    if (command == "check") {
      if (answer.ok())
        failed_checks.clear();
      else if (threw)
        failed_checks.warn(command + ": " + answer.error());
    } else if (!answer.ok()) {
      log::get("updater")->warn("{}: {}", command, answer.error());
    }
    done(std::move(answer));
  }).detach();
}

Result<json> UpdaterModule::check() {
  // The check sweeps what interrupted downloads left; unpackings live beside the install.
  if (auto layout = updater::layout_of(platform::current_exe())) updater::sweep_interrupted_updates(*layout);
  auto offer = updater::check_for_update(settings_);
  if (!offer.ok()) return std::move(offer).take_error();
  if (!*offer) return json(nullptr);
  const auto& o = **offer;
  if (!offer_ || offer_->version != o.version || offer_->url != o.url) package_.reset();
  offer_ = o;
  return json{{"version", o.version},
              {"currentVersion", settings_.current_version},
              {"notes", o.notes},
              {"body", o.notes},
              {"date", o.pub_date}};
}

Status UpdaterModule::download() {
  if (!offer_) return err("No update has been found. Check for updates first.");
  updater::DownloadEvents events;
  events.started = [this](std::uint64_t n) {
    if (events_) events_->emit("update-download", json{{"event", "Started"}, {"data", {{"contentLength", n}}}});
  };
  events.progress = [this](std::uint64_t n) {
    if (events_) events_->emit("update-download", json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
  };
  events.finished = [this] {
    if (events_) events_->emit("update-download", json{{"event", "Finished"}});
  };
  auto package = updater::download_update(settings_, *offer_, events);
  if (!package.ok()) return std::move(package).take_error();
  package_ = std::make_unique<updater::DownloadedPackage>(std::move(*package));
  return {};
}

Status UpdaterModule::install() {
  if (!package_) return err("No update has been downloaded.");
  auto layout = updater::layout_of(platform::current_exe());
  if (!layout.ok()) return std::move(layout).take_error();
  auto st = updater::install_update(*layout, *package_);
  if (st) package_.reset();
  return st;
}

}  // namespace vorda::desktop
