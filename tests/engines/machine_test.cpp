/*
 * Checks that machine figures come out right from two sources: a made-up sysfs and proc tree read
 * by LinuxMachine, and a JSON profile. The fixtures are written before the reader is built on
 * their root, so the memory figures don't depend on the host.
 */
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using vorda::platform::LinuxMachine;
using vorda::testing::fresh_dir;
using vorda::testing::write_file;

namespace {

TEST(Machine, SysfsAndProcFixtureReadAsTheirFigures) {
  const fs::path root = fresh_dir("machine");
  const fs::path drm = root / "sys" / "class" / "drm";
  // One AMD card of 8 GiB, its connector entry, an Intel card, and an NVIDIA card that
  // tells its memory only through NVIDIA's library (switched off here).
  write_file(drm / "card0" / "device" / "vendor", "0x1002\n");
  write_file(drm / "card0" / "device" / "mem_info_vram_total", "8589934592\n");
  write_file(drm / "card0-DP-1" / "device" / "vendor", "0x10de\n");
  write_file(drm / "card1" / "device" / "vendor", "0x8086\n");
  // 64 GiB on the Intel card: counting it would turn the expected 8 into 72 as a sum or 64 as a
  // maximum.
  write_file(drm / "card1" / "device" / "mem_info_vram_total", "68719476736\n");
  write_file(drm / "card2" / "device" / "vendor", "0x10de\n");
  // kB divided by 1048576 gives GB: 33554432 is 32 and 12582912 is 12. MemFree is tiny, so reading
  // it as the available figure would fail.
  write_file(root / "proc" / "meminfo",
             "MemTotal:       33554432 kB\nMemFree:         1000 kB\nMemAvailable:   12582912 kB\n");

  LinuxMachine m(root / "sys", root / "proc", false);
  auto g = m.gpu_memory();
  EXPECT_EQ(g.amd_gb, 8);
  EXPECT_EQ(g.nvidia_gb, 0);
  auto ram = m.ram();
  EXPECT_EQ(ram.total_gb, 32);
  EXPECT_EQ(ram.available_gb, 12);
  EXPECT_GE(m.cpu_threads(), 1u);
  // Asks the real disk under the test directory, so no exact figure can be expected.
  EXPECT_GT(m.free_disk_gb(root), 0);
  EXPECT_EQ(m.free_disk_gb(root / "missing"), 0);
  EXPECT_FALSE(m.nvidia_driver_present());
}

TEST(Machine, MissingFilesReadAsZero) {
  const fs::path root = fresh_dir("machine");
  LinuxMachine m(root / "sys", root / "proc", false);
  EXPECT_EQ(m.gpu_memory().amd_gb, 0);
  EXPECT_EQ(m.ram().total_gb, 0);
}

TEST(Machine, ProfileFromJson) {
  auto f = vorda::platform::machine_figures_from_json(
      R"({"nvidiaGb":12,"amdGb":0.5,"totalRamGb":32,"availableRamGb":12,"freeDiskGb":80,"cpuThreads":16})");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->nvidia_gb, 12);
  // 0.5 is exact in binary, so plain equality holds.
  EXPECT_EQ(f->amd_gb, 0.5);
  EXPECT_EQ(f->cpu_threads, 16u);
  // A negative count must be refused, not wrapped into a huge unsigned one.
  EXPECT_FALSE(vorda::platform::machine_figures_from_json(R"({"cpuThreads":-1})").ok());
  EXPECT_FALSE(vorda::platform::machine_figures_from_json(R"({"nvidiaGb":"12"})").ok());
  EXPECT_FALSE(vorda::platform::machine_figures_from_json("[]").ok());
}

}  // namespace
