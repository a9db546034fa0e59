// `read_audio_file` as the page calls it (through the dispatcher) on a 10 s clip and on a
// 60-minute recording, each beside reading the same file alone in the same run: the ratio
// says what turning the bytes into the answer's JSON text costs; the peak says what one
// answer of that size holds in memory (an hour of clip is about 115 MB, its answer about
// 3.6 bytes of text per byte).
//
// Then `vorda-dev invoke read_audio_file` as a process of its own, its answer read whole:
//   program/460         a 460 MB file: "peak_MB" of the process, "x_answer" that over its
//                       answer (the goal under 1.3: the file never held beside its answer)
//   sparse_2GiB         a sparse file of exactly 2 GiB (the largest read): answered or refused
//                       ("answered") within 60 s
//   growing             a 64 MiB file that another writer keeps growing by 4 MiB at a time
//                       from the moment the program has it open: answered within 60 s with
//                       the bytes it had when opened ("numbers_over_start", 1.0 for exactly
//                       those)
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "audio/pcm.h"
#include "platform/paths.h"
#include "runtime/data_dir.h"
#include "runtime/state.h"
#include "util/events.h"
#include "program_pipe.h"

namespace {

namespace fs = std::filesystem;

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return 0;
}

// A data folder of its own with one recording of `secs` seconds in its audio folder.
struct Recording {
  fs::path root;
  fs::path file;
  explicit Recording(long secs) {
    static std::string tmpl;
    if (tmpl.empty()) {
      std::string t = (fs::temp_directory_path() / "vorda-bench-audio-XXXXXX").string();
      if (!::mkdtemp(t.data())) std::abort();
      tmpl = t;
      ::setenv("APPDATA", tmpl.c_str(), 1);
    }
    root = tmpl;
    auto audio = vorda::runtime::audio_dir();
    if (!audio.ok()) std::abort();
    file = *audio / "bench-session" / ("chunk-" + std::to_string(secs) + ".wav");
    fs::create_directories(file.parent_path());
    std::vector<float> samples(static_cast<std::size_t>(secs) * 16'000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 400) / 400.0f - 0.5f;
    const auto wav = vorda::audio::wav_from_samples(samples);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                 static_cast<std::streamsize>(wav.size()));
  }
};

Recording& recording(long secs) {
  static std::map<long, std::unique_ptr<Recording>> made;
  auto& r = made[secs];
  if (!r) r = std::make_unique<Recording>(secs);
  return *r;
}

std::vector<char> read_alone(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes(fs::file_size(file));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void BM_ReadAudioFile(benchmark::State& state) {
  Recording& r = recording(state.range(0));
  auto app = vorda::runtime::App::create(std::make_shared<vorda::NullEventSink>());
  const std::string args = nlohmann::json{{"path", r.file.string()}}.dump();
  reset_peak();
  std::size_t answer = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    vorda::commands::Answer a = vorda::app::invoke_command(app, "read_audio_file", args);
    if (!a.ok) state.SkipWithError(a.error.c_str());
    answer = a.json.size();
    benchmark::DoNotOptimize(a.json.data());
  }
  const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                      static_cast<double>(state.iterations());
  const double peak = static_cast<double>(status_kib("VmHWM:")) / 1024.0;

  const int rounds = 3;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(read_alone(r.file).data());
  const double alone = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;

  state.counters["file_MiB"] = static_cast<double>(fs::file_size(r.file)) / (1024.0 * 1024.0);
  state.counters["answer_MiB"] = static_cast<double>(answer) / (1024.0 * 1024.0);
  state.counters["read_alone_ms"] = alone * 1000.0;
  state.counters["ratio"] = alone > 0 ? full / alone : 0.0;
  state.counters["peak_MiB"] = peak;
}

}  // namespace

// `vorda-dev invoke read_audio_file` on `file` in the data folder of the first recording: the
// time to the end of its answer, the answer's size, its start and the process's peak.
struct ProgramRead {
  double seconds = 0;
  std::size_t answer = 0;
  std::string head;
  double peak_mib = 0;
};

ProgramRead read_in_program(const fs::path& file, const std::function<void(pid_t)>& started = {}) {
  const fs::path appdata = recording(10).root;
  const fs::path dev = vorda::platform::current_exe().parent_path().parent_path() / "vorda-dev";
  ProgramRead r;
  const auto start = std::chrono::steady_clock::now();
  vorda::bench::Program p({dev.string(), "invoke", "read_audio_file", nlohmann::json{{"path", file.string()}}.dump()},
                          appdata);
  p.close_input();
  if (started) started(p.pid());
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      r.peak_mib = std::max(r.peak_mib, vorda::bench::status_mib(p.pid(), "VmHWM:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  r.head = p.read_line(&r.answer, 64);
  r.peak_mib = std::max(r.peak_mib, vorda::bench::status_mib(p.pid(), "VmHWM:"));
  done = true;
  sampler.join();
  p.wait();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

fs::path audio_file(const std::string& name) {
  recording(10);
  auto audio = vorda::runtime::audio_dir();
  if (!audio.ok()) std::abort();
  return *audio / "bench-session" / name;
}

void report(benchmark::State& state, const ProgramRead& r) {
  state.SetIterationTime(r.seconds);
  state.counters["answer_MB"] = static_cast<double>(r.answer) / 1e6;
  state.counters["peak_MB"] = r.peak_mib * 1.048576;
  state.counters["answered"] = !r.head.empty() && r.head[0] == '[' ? 1 : 0;
}

void BM_ProgramRead(benchmark::State& state) {
  const fs::path file = audio_file("large.wav");
  const auto bytes = static_cast<std::size_t>(state.range(0)) * 1'000'000;
  {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7) % 256);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t left = bytes; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  for (auto _ : state) {
    const ProgramRead r = read_in_program(file);
    report(state, r);
    state.counters["x_answer"] = r.peak_mib * 1048576.0 / static_cast<double>(r.answer);
  }
  fs::remove(file);
}

void BM_SparseFile(benchmark::State& state) {
  const fs::path file = audio_file("sparse.wav");
  {
    std::ofstream touch(file, std::ios::binary);
  }
  fs::resize_file(file, 2048ull << 20);
  for (auto _ : state) report(state, read_in_program(file));
  fs::remove(file);
}

void BM_GrowingFile(benchmark::State& state) {
  const fs::path file = audio_file("growing.wav");
  constexpr std::size_t kStart = 64u << 20;
  for (auto _ : state) {
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      const std::vector<char> zeros(kStart, '\x05');
      out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    std::atomic<bool> done{false};
    std::thread writer;
    // The file grows from the moment the program has it open.
    const ProgramRead r = read_in_program(file, [&](pid_t pid) {
      writer = std::thread([&done, &file, pid] {
        const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
        for (bool open = false; !open && !done;) {
          std::error_code ec;
          for (const auto& fd : fs::directory_iterator(fds, ec)) open = open || fs::read_symlink(fd, ec) == file;
          if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::ofstream out(file, std::ios::binary | std::ios::app);
        const std::vector<char> block(4u << 20, '\x05');
        for (std::size_t grown = 0; !done && grown < (2048u << 20); grown += block.size()) {
          out.write(block.data(), static_cast<std::streamsize>(block.size()));
          out.flush();
        }
      });
    });
    done = true;
    writer.join();
    report(state, r);
    // The answer "[5,5,…,5]" of N bytes is 2N + 1 long: its numbers over the bytes at the start.
    state.counters["numbers_over_start"] = static_cast<double>((r.answer - 1) / 2) / kStart;
  }
  fs::remove(file);
}

BENCHMARK(BM_ReadAudioFile)->Arg(10)->Arg(3600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramRead)->Name("program")->Arg(460)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseFile)->Name("sparse_2GiB")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowingFile)->Name("growing")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
