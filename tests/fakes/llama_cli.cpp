// A stand-in for llama.cpp's one-shot runners in tests: installed as `llama-completion` it
// takes the real one-shot command line (-m MODEL -n N [-ngl N] [--main-gpu N] [-c N] [--temp T]
// -f FILE --no-conversation --no-display-prompt -st --simple-io; an unknown option or a
// missing value fails as the real tool does), needs the model file and the prompt file,
// prints its load log to standard error and the scripted answer to standard output.
// Installed as `llama-cli` it is that program of current releases, which moved the one-shot
// mode to llama-completion: it refuses --no-conversation ("error: invalid argument:
// --no-conversation", exit 1), unless steered to be an older release ("olderRelease": true).
//
// A test steers it with "fake-llama-cli.json" beside the executable (every key optional):
//   {"exitCodes": [1, 0], "stdout": ["first", "second"], "stderr": "", "sleepMs": 0,
//    "hang": false, "waitFor": ""}
// exitCodes[k] and stdout[k] belong to the k-th start (the last one repeats; exit 0 and an
// empty answer when missing; "stdout" may also be one text for every start). "hang" sleeps
// until killed; "waitFor" names a file it waits for (at most two minutes) before it answers. It writes what it did beside it, one JSON value per line and start:
// "fake-llama-cli-argv.log" (the arguments) and "fake-llama-cli-prompt.log" ({"path",
// "mode" (the prompt file's permission bits in octal text), "prompt"}).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_files.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vorda::fakes::append_line;
using vorda::fakes::read_all;
using vorda::fakes::read_json_object;
using vorda::fakes::self_dir;

namespace {

json pick(const json& list, std::size_t k, const json& fallback) {
  if (!list.is_array()) return list.is_null() ? fallback : list;
  if (list.empty()) return fallback;
  return list[std::min(k, list.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = self_dir();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t attempt = 0;
  {
    std::ifstream prior(dir / "fake-llama-cli-argv.log");
    for (std::string line; std::getline(prior, line);) ++attempt;
  }
  append_line(dir / "fake-llama-cli-argv.log", json(args).dump());

  json control = read_json_object(dir / "fake-llama-cli.json");
  std::error_code name_ec;
  const std::string self_name = fs::read_symlink("/proc/self/exe", name_ec).filename().string();
  const bool cli_of_current_release = self_name == "llama-cli" && !control.value("olderRelease", false);

  static const std::map<std::string, bool> kOptions = {
      {"-m", true},          {"-n", true},           {"-ngl", true},
      {"--main-gpu", true},  {"-c", true},           {"--temp", true},
      {"-f", true},          {"--no-conversation", false}, {"--no-display-prompt", false},
      {"-st", false},        {"--simple-io", false},
  };
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto it = kOptions.find(args[i]);
    if (it == kOptions.end() || (cli_of_current_release && args[i] == "--no-conversation")) {
      std::fprintf(stderr, "error: invalid argument: %s\n", args[i].c_str());
      return 1;
    }
    if (it->second) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "error: expected value for argument: %s\n", args[i].c_str());
        return 1;
      }
      const std::string& key = args[i];
      values[key] = args[i + 1];
      ++i;
    } else {
      values[args[i]] = "";
    }
  }

  const std::string prompt_path = values.count("-f") ? values["-f"] : "";
  struct stat st {};
  json prompt_record = {{"path", prompt_path}, {"mode", nullptr}, {"prompt", nullptr}};
  if (!prompt_path.empty() && ::stat(prompt_path.c_str(), &st) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    prompt_record["mode"] = mode;
    prompt_record["prompt"] = read_all(prompt_path);
  }
  append_line(dir / "fake-llama-cli-prompt.log", prompt_record.dump());

  std::error_code ec;
  if (!values.count("-m") || !fs::is_regular_file(values["-m"], ec)) {
    std::fprintf(stderr, "llama_model_load: error loading model: failed to open %s\n", values["-m"].c_str());
    std::fprintf(stderr, "main: error: unable to load model\n");
    return 1;
  }
  if (prompt_record["prompt"].is_null()) {
    std::fprintf(stderr, "error: failed to open file '%s'\n", prompt_path.c_str());
    return 1;
  }
  std::fprintf(stderr, "build: 4000 (fake) with cc for x86_64-linux-gnu\nllama_model_loader: loaded meta data from %s\n",
               values["-m"].c_str());

  if (control.value("hang", false)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (int ms = control.value("sleepMs", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (const std::string gate = control.value("waitFor", std::string()); !gate.empty()) {
    for (int i = 0; i < 12000 && !fs::exists(gate); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  json out = pick(control.value("stdout", json()), attempt, json(""));
  json code = pick(control.value("exitCodes", json()), attempt, json(0));
  std::string err_text = control.value("stderr", std::string());
  if (out.is_string()) std::cout << out.get<std::string>() << std::flush;
  if (!err_text.empty()) std::cerr << err_text << std::flush;
  return code.is_number_integer() ? code.get<int>() : 0;
}
