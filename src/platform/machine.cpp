/*
 * Measures video memory, RAM, processor threads and free disk from sysfs, NVIDIA's library, procfs
 * and system calls, and holds the process-wide object through which these figures are asked for.
 * Each query on LinuxMachine reads its source afresh; the handle of the NVIDIA library is the one
 * thing kept between calls. A failed read leaves a figure at its default instead of raising an
 * error, whereas parsing a JSON profile does report errors. The shared object is created on first
 * use and guarded by a mutex.
 */
#include "platform/machine.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "json/json.h"

namespace vorda::platform {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kVendorNvidia = 0x10de;
constexpr unsigned kVendorAmd = 0x1002;

std::string read_small_file(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return {};
  std::string s;
  // With a NUL as the delimiter, getline takes in the whole text, newlines included, rather than
  // the first line.
  std::getline(in, s, '\0');
  return s;
}

std::optional<unsigned long long> parse_number(const std::string& text, int base) {
  std::string t = text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  if (t.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    unsigned long long v = std::stoull(t, &used, base);
    // The whole text must be a number: "0x10de" with its newline trimmed gives 4318 in base 16,
    // while "12 kB" in base 10 stops after two characters and is refused.
    if (used != t.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

bool is_card_name(const std::string& name) {
  // The DRM folder also lists connectors: "card0" passes, "card0-DP-1" fails on the dash, and a
  // bare "card" is too short.
  if (name.size() <= 4 || name.compare(0, 4, "card") != 0) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// NVIDIA's management library, loaded once; the total memory of its largest device.
struct NvmlMemory {
  // The library fills this struct through a pointer, so the order and width of the fields must
  // stay as they are. The values are bytes.
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

void* nvml_handle() {
  // The static makes a single load attempt per process, and a failure is remembered too: a library
  // installed later is not noticed until a restart. The handle is never closed.
  static void* handle = ::dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// Looks the functions up by name, so the program starts without the library. Returns 0 when the
// library, a needed function or the initialisation is missing or fails.
double nvml_largest_gb() {
  void* h = nvml_handle();
  if (!h) return 0;
  using InitFn = int (*)();
  using CountFn = int (*)(unsigned*);
  using HandleFn = int (*)(unsigned, void**);
  using MemFn = int (*)(void*, NvmlMemory*);
  auto init = reinterpret_cast<InitFn>(::dlsym(h, "nvmlInit_v2"));
  auto count = reinterpret_cast<CountFn>(::dlsym(h, "nvmlDeviceGetCount_v2"));
  auto by_index = reinterpret_cast<HandleFn>(::dlsym(h, "nvmlDeviceGetHandleByIndex_v2"));
  auto mem = reinterpret_cast<MemFn>(::dlsym(h, "nvmlDeviceGetMemoryInfo"));
  auto shutdown = reinterpret_cast<InitFn>(::dlsym(h, "nvmlShutdown"));
  // The shutdown function is not required here, as the figures can be read without it.
  if (!init || !count || !by_index || !mem) return 0;
  if (init() != 0) return 0;
  double best = 0;
  unsigned n = 0;
  if (count(&n) == 0) {
    for (unsigned i = 0; i < n; ++i) {
      void* dev = nullptr;
      NvmlMemory m{};
      // A device that cannot be queried is skipped, so the others still count.
      if (by_index(i, &dev) != 0 || mem(dev, &m) != 0) continue;
      best = std::max(best, static_cast<double>(m.total) / kBytesPerGib);
    }
  }
  // Pairs with the successful init above; the earlier returns happen before there is anything to
  // shut down.
  if (shutdown) shutdown();
  return best;
}

std::mutex g_machine_mu;
std::shared_ptr<const Machine> g_machine;

}  // namespace

LinuxMachine::LinuxMachine(fs::path sysfs_root, fs::path proc_root, bool use_nvidia_library)
    : sysfs_root_(std::move(sysfs_root)), proc_root_(std::move(proc_root)), use_nvidia_library_(use_nvidia_library) {}

GpuMemory LinuxMachine::gpu_memory() const {
  GpuMemory g;
  bool nvidia_seen = false;
  std::error_code ec;
  // The error_code overload keeps a missing folder from throwing: the loop is then skipped and the
  // AMD figure stays 0.
  fs::directory_iterator it(sysfs_root_ / "class" / "drm", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_card_name(name)) continue;
    const fs::path device = it->path() / "device";
    auto vendor = parse_number(read_small_file(device / "vendor"), 16);
    if (!vendor) continue;
    if (*vendor == kVendorNvidia) {
      nvidia_seen = true;
    } else if (*vendor == kVendorAmd) {
      if (auto bytes = parse_number(read_small_file(device / "mem_info_vram_total"), 10))
        g.amd_gb = std::max(g.amd_gb, static_cast<double>(*bytes) / kBytesPerGib);
    }
  }
  // The NVIDIA driver keeps its memory figure to its own library.
  if (use_nvidia_library_ && (nvidia_seen || nvml_handle())) g.nvidia_gb = nvml_largest_gb();
  return g;
}

RamFigures LinuxMachine::ram() const {
  RamFigures r;
  std::ifstream in(proc_root_ / "meminfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string key;
    unsigned long long kb = 0;
    // Lines without a number after the key are passed over. The key keeps its colon, which is why
    // the comparisons below include it.
    if (!(ss >> key >> kb)) continue;
    // The kernel counts in units of 1024 bytes: 16384000 becomes 15.625 GiB.
    if (key == "MemTotal:") r.total_gb = static_cast<double>(kb) * 1024.0 / kBytesPerGib;
    if (key == "MemAvailable:") r.available_gb = static_cast<double>(kb) * 1024.0 / kBytesPerGib;
  }
  return r;
}

unsigned LinuxMachine::cpu_threads() const {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask honours limits such as taskset: a process pinned to 4 of 16 threads gets 4.
  // The call can fail when the kernel's mask is larger than the set; the general count below then
  // stands in.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

double LinuxMachine::free_disk_gb(const fs::path& folder) const {
  struct statvfs st {};
  if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return 0;
  // f_bavail leaves out blocks reserved for root, and f_frsize is its unit. Both become doubles
  // before the product, so it cannot overflow an integer: 1000000 blocks of 4096 bytes give about
  // 3.81 GiB.
  return static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) / kBytesPerGib;
}

bool LinuxMachine::nvidia_driver_present() const { return use_nvidia_library_ && nvml_handle() != nullptr; }

Result<MachineFigures> machine_figures_from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return err(v.error());
  if (!v->is_object()) return err("a machine profile is a JSON object");
  MachineFigures f;
  auto num = [&](const char* key, double& out) -> Status {
    auto it = v->find(key);
    // A missing key and an explicit null both leave the default in place.
    if (it == v->end() || it->is_null()) return {};
    if (!it->is_number()) return err(std::string("`") + key + "` must be a number");
    out = it->get<double>();
    return {};
  };
  for (auto [key, slot] : {std::pair{"nvidiaGb", &f.nvidia_gb}, {"amdGb", &f.amd_gb}, {"totalRamGb", &f.total_ram_gb},
                           {"availableRamGb", &f.available_ram_gb}, {"freeDiskGb", &f.free_disk_gb}}) {
    if (auto s = num(key, *slot); !s) return std::move(s).take_error();
  }
  if (auto it = v->find("cpuThreads"); it != v->end() && !it->is_null()) {
    if (!it->is_number_unsigned()) return err("`cpuThreads` must be a whole number");
    f.cpu_threads = it->get<unsigned>();
  }
  if (auto it = v->find("nvidiaDriver"); it != v->end() && !it->is_null()) {
    if (!it->is_boolean()) return err("`nvidiaDriver` must be true or false");
    f.nvidia_driver = it->get<bool>();
  }
  return f;
}

std::shared_ptr<const Machine> machine() {
  // The lock covers both the check and the creation, so two first callers get the same object.
  // Callers receive shared ownership and may go on using a machine after it has been replaced.
  std::lock_guard lock(g_machine_mu);
  if (!g_machine) g_machine = std::make_shared<LinuxMachine>();
  return g_machine;
}

void set_machine(std::shared_ptr<const Machine> m) {
  std::lock_guard lock(g_machine_mu);
  g_machine = std::move(m);
}

}  // namespace vorda::platform
