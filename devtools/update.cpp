// vorda-dev update check|install|restart: the updater of the desktop shell, driven from a
// shell against any endpoint and key.
//
//   vorda-dev update check --endpoint URL [--endpoint URL…] --pubkey FILE [--cacert FILE]
//                          [--version V] [--arch A] [--exe PATH]
//       prints the offered update as JSON, or null; first sweeps what interrupted updates
//       left (downloads in the temporary folder, and unpackings beside PATH when given)
//   vorda-dev update install (the same options) --exe PATH
//       checks, downloads and installs beside the program at PATH; prints the download's
//       events as JSON lines, then {"installed": VERSION} (or null when there is no update)
//   vorda-dev update restart --exe PATH [-- ARG…]
//       runs what a restart of the program at PATH runs, with the arguments

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "devtools/devtools.h"
#include "platform/updater/updater.h"
#include "util/base64.h"

namespace {

namespace up = vorda::updater;
using nlohmann::json;

int fail(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return 1;
}

int update_usage() {
  std::fprintf(stderr,
               "usage: vorda-dev update check|install --endpoint URL --pubkey FILE [--cacert FILE] [--version V] "
               "[--arch A] [--exe PATH]\n"
               "       vorda-dev update restart --exe PATH [-- ARG...]\n");
  return 2;
}

void print_line(const json& v) {
  std::printf("%s\n", v.dump().c_str());
  std::fflush(stdout);
}

int run_update(vorda::dev::Args args) {
  if (args.empty()) return update_usage();
  const std::string mode = args[0];
  up::UpdaterSettings settings;
  settings.current_version = VORDA_VERSION;
  std::string exe;
  std::vector<std::string> rest;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--") {
      for (++i; i < args.size(); ++i) rest.emplace_back(args[i]);
      break;
    }
    if (i + 1 >= args.size()) return update_usage();
    std::string v = args[++i];
    if (a == "--endpoint") {
      settings.endpoints.push_back(v);
    } else if (a == "--pubkey") {
      std::ifstream in(v, std::ios::binary);
      if (!in) return fail("cannot read " + v);
      std::stringstream text;
      text << in.rdbuf();
      settings.public_key = vorda::encode_base64(text.str());
    } else if (a == "--cacert") {
      settings.ca_file = v;
    } else if (a == "--version") {
      settings.current_version = v;
    } else if (a == "--arch") {
      settings.arch = v;
    } else if (a == "--exe") {
      exe = v;
    } else {
      return update_usage();
    }
  }
  if (mode == "restart") {
    if (exe.empty()) return update_usage();
    auto st = up::exec_program(up::restart_program(exe), rest);
    return fail(st.error());
  }
  if (mode != "check" && mode != "install") return update_usage();
  // As the desktop's check: the unpackings that interrupted installs left beside PATH too.
  if (!exe.empty()) {
    if (auto layout = up::layout_of(exe)) up::sweep_interrupted_updates(*layout);
  }
  auto offer = up::check_for_update(settings);
  if (!offer.ok()) return fail(offer.error());
  if (mode == "check") {
    if (!*offer) {
      print_line(nullptr);
    } else {
      const auto& o = **offer;
      print_line(json{{"version", o.version}, {"notes", o.notes}, {"pub_date", o.pub_date}, {"url", o.url}});
    }
    return 0;
  }
  if (exe.empty()) return update_usage();
  if (!*offer) {
    print_line(json{{"installed", nullptr}});
    return 0;
  }
  up::DownloadEvents events;
  events.started = [](std::uint64_t n) { print_line(json{{"event", "Started"}, {"data", {{"contentLength", n}}}}); };
  events.progress = [](std::uint64_t n) { print_line(json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
  events.finished = [] { print_line(json{{"event", "Finished"}}); };
  auto package = up::download_update(settings, **offer, events);
  if (!package.ok()) return fail(package.error());
  auto layout = up::layout_of(exe);
  if (!layout.ok()) return fail(layout.error());
  if (auto st = up::install_update(*layout, *package); !st) return fail(st.error());
  print_line(json{{"installed", (*offer)->version}});
  return 0;
}

vorda::dev::Registration update_registration{"update", "update check|install|restart …", run_update};

}  // namespace
