// Single instance: the first desktop start holds an exclusive lock on a file and listens on
// a Unix socket beside it (both in $XDG_RUNTIME_DIR). A later start finds the lock taken,
// tells the running one through the socket (its arguments and working folder) and ends;
// the running one then brings its window to the front.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/result.h"

namespace vorda::desktop {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

// Called on the listening thread for every later start.
using OnSecondStart = std::function<void(const SecondStart&)>;

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The folder for the lock and the socket: $XDG_RUNTIME_DIR, else the user's cache folder.
  static std::filesystem::path default_dir();

  // Becomes the running instance (Primary: `on_second` will hear later starts), or hands
  // `self` over to the running one (Secondary: it has been told, the caller ends).
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& dir, const std::string& name,
                                                         const SecondStart& self, OnSecondStart on_second);

  Role role() const { return role_; }

  // Stops listening and releases the lock (also done by the destructor).
  void release();

 private:
  SingleInstance() = default;
  void listen_loop();
  void serve_one(int fd);

  Role role_ = Role::Secondary;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  OnSecondStart on_second_;
  std::thread thread_;
};

}  // namespace vorda::desktop
