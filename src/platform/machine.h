// What this computer can run local models on: video memory per graphics vendor, physical
// memory, processor threads and free disk.
//
// Linux sources: the DRM devices in sysfs (class/drm/cardN/device: "vendor" 0x10de for
// NVIDIA, 0x1002 for AMD; AMD's dedicated memory in "mem_info_vram_total"), NVIDIA's
// management library (libnvidia-ml.so.1, loaded on first use) for NVIDIA memory,
// /proc/meminfo, the process's CPU affinity, and statvfs. Everything sits behind
// `Machine`, so tests and developer tools fill in a machine profile of their own
// (`FixedMachine`) and the rest of the program never reads the system directly.
//
// Nothing here fails: what cannot be measured reads as 0 (threads as 1).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "util/result.h"

namespace vorda::platform {

inline constexpr double kBytesPerGib = 1024.0 * 1024.0 * 1024.0;

// The largest dedicated video memory among NVIDIA adapters and among AMD adapters, in GiB.
struct GpuMemory {
  double nvidia_gb = 0;
  double amd_gb = 0;
};

struct RamFigures {
  double total_gb = 0;
  double available_gb = 0;
};

class Machine {
 public:
  virtual ~Machine() = default;
  virtual GpuMemory gpu_memory() const = 0;
  virtual RamFigures ram() const = 0;
  // Hardware threads this process may run on; at least 1.
  virtual unsigned cpu_threads() const = 0;
  // Free space available to this user on the volume of `folder`, in GiB.
  virtual double free_disk_gb(const std::filesystem::path& folder) const = 0;
  // Whether NVIDIA's driver library is installed (it loads).
  virtual bool nvidia_driver_present() const = 0;
};

// The real machine. `sysfs_root` and `proc_root` are "/sys" and "/proc" except in tests,
// which point them at a fixture folder and switch NVIDIA's library off.
class LinuxMachine : public Machine {
 public:
  explicit LinuxMachine(std::filesystem::path sysfs_root = "/sys", std::filesystem::path proc_root = "/proc",
                        bool use_nvidia_library = true);
  GpuMemory gpu_memory() const override;
  RamFigures ram() const override;
  unsigned cpu_threads() const override;
  double free_disk_gb(const std::filesystem::path& folder) const override;
  bool nvidia_driver_present() const override;

 private:
  std::filesystem::path sysfs_root_;
  std::filesystem::path proc_root_;
  bool use_nvidia_library_;
};

// A machine described by figures (tests, `--machine` of the developer tools).
struct MachineFigures {
  double nvidia_gb = 0;
  double amd_gb = 0;
  double total_ram_gb = 0;
  double available_ram_gb = 0;
  double free_disk_gb = 0;
  unsigned cpu_threads = 1;
  bool nvidia_driver = false;
};

class FixedMachine : public Machine {
 public:
  explicit FixedMachine(MachineFigures figures) : f_(figures) {}
  GpuMemory gpu_memory() const override { return {f_.nvidia_gb, f_.amd_gb}; }
  RamFigures ram() const override { return {f_.total_ram_gb, f_.available_ram_gb}; }
  unsigned cpu_threads() const override { return f_.cpu_threads == 0 ? 1 : f_.cpu_threads; }
  double free_disk_gb(const std::filesystem::path&) const override { return f_.free_disk_gb; }
  bool nvidia_driver_present() const override { return f_.nvidia_driver; }

 private:
  MachineFigures f_;
};

// Reads a profile from JSON: {"nvidiaGb", "amdGb", "totalRamGb", "availableRamGb",
// "freeDiskGb", "cpuThreads", "nvidiaDriver"}; every key optional (0, 1 thread, false).
Result<MachineFigures> machine_figures_from_json(std::string_view text);

// The machine the program measures: the real one unless replaced. Safe from any thread.
std::shared_ptr<const Machine> machine();
// Replaces it (null restores the real machine).
void set_machine(std::shared_ptr<const Machine> m);

}  // namespace vorda::platform
