// Updates of the installed program: asking the update endpoints, downloading a signed
// package, checking it, and switching every installed file to the new version at once.
//
// Installed layout. `root/vorda` is the path users and other tools know (registered with AI
// tools, started at login); it is a link to `current/vorda`, `current` a link to
// `versions/{version}`, and each version folder holds everything one version installs.
// An install unpacks into a new version folder and switches `current` with one rename, so a
// running program keeps its own files and the next start runs the new ones. A program
// installed as plain files (`root/vorda` a file) is moved to this layout by its first update:
// the switch is then the rename of `root/vorda` itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vorda::updater {

inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;  // 256 MiB

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // tried in order; {{target}}, {{arch}}, {{current_version}}
  std::string public_key;              // base64 of a minisign public-key file
  std::string current_version;
  std::string target = "linux";
  std::string arch;                    // `uname -m` when empty
  std::filesystem::path ca_file;       // certificates to trust instead of the system's (tests)
};

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// The processor architecture as `uname -m` names it ("x86_64", "aarch64" ...).
std::string machine_arch();

// Semantic version order: -1, 0 or 1; an error for a text that is no version.
Result<int> compare_versions(const std::string& a, const std::string& b);

// Asks the endpoints in order until one answers: 204 is no update; 200 carries
// {"version","notes","pub_date","url","signature"}, an update only when its version is
// newer than the running one. Only https endpoints are asked. First sweeps the downloads
// that interrupted updates left (sweep_interrupted_updates without a layout). A failed check
// answers the last address's failure and writes one warning "update check: {}" naming every
// address's (folded while the same failure repeats); an address's failure that a later
// address made up for is written on its own.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

struct DownloadEvents {
  std::function<void(std::uint64_t content_length)> started;  // 0 when unknown
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// A downloaded and checked package in a private temporary folder ("vorda-update-…"), held
// while this object lives and deleted with it.
class DownloadedPackage {
 public:
  DownloadedPackage() = default;
  // `lock_fd`: the descriptor that holds the folder (-1: none), closed with this object.
  DownloadedPackage(std::filesystem::path dir, std::string version, int lock_fd = -1);
  ~DownloadedPackage();
  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&& other) noexcept;
  DownloadedPackage(const DownloadedPackage&) = delete;
  DownloadedPackage& operator=(const DownloadedPackage&) = delete;

  std::filesystem::path file() const { return dir_ / "package.tar"; }
  const std::string& version() const { return version_; }
  bool empty() const { return dir_.empty(); }

 private:
  void release();
  std::filesystem::path dir_;
  std::string version_;
  int lock_fd_ = -1;
};

// Downloads the offer's package (https only, redirects only to https, at most 256 MiB) and
// checks its signature: the configured key, the signature over the file and the global one,
// and the trusted comment "version:{version} target:{target} arch:{arch}". Any failure
// deletes what was downloaded.
Result<DownloadedPackage> download_update(const UpdaterSettings& settings, const UpdateOffer& offer,
                                          const DownloadEvents& events);

// Checks a package file already on disk, as `download_update` does.
Status verify_package(const UpdaterSettings& settings, const std::string& version, const std::filesystem::path& file,
                      const std::string& signature_base64);

struct InstallLayout {
  std::filesystem::path root;    // the folder holding the known path
  std::filesystem::path stable;  // root / "vorda": what users and tools start
  bool versioned = false;        // the running program lives in root/versions/…
};

// Where the program at `exe` (the known path or the running file) is installed.
Result<InstallLayout> layout_of(const std::filesystem::path& exe);

// Unpacks the checked package into a new version folder beside the installed one and
// switches to it with one rename. Every program in the package must be built for this
// machine, and the package must hold `vorda`. An unwritable install folder, like any other
// failure, changes nothing.
Status install_update(const InstallLayout& layout, const DownloadedPackage& package);

// Removes what updates that were killed or crashed left behind: this user's download folders
// "vorda-update-*" in the temporary folder and, with a layout, its unpackings
// "versions/.incoming-*", each unless a running update still holds it.
void sweep_interrupted_updates(const std::optional<InstallLayout>& layout);

// At every start: sweeps interrupted updates; then, from the versioned layout, removes the
// other version folders.
void remove_old_versions(const InstallLayout& layout);

// What a restart runs: the known path of the install, never the running process's own file
// (after an install that file is the old version).
std::filesystem::path restart_program(const std::filesystem::path& running_exe);

// Replaces the process by `program` with these arguments; returns only on failure.
Status exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace vorda::updater
