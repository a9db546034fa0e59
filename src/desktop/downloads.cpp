/*
 * Gives each download of the web view a fresh file in the Downloads folder and cleans up when
 * nothing arrives. When WebKit asks for a destination, the suggested name is reduced to a plain
 * file name, an empty file is created under it or a numbered variant, and that path is handed
 * back. The path is also stored on the download object, where the failure handler finds it.
 */
#include "desktop/downloads.h"

#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/paths.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxNumbered = 9999;

// "stem" and ".ext" of a plain name; a leading dot alone is no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string plain_download_name(std::string_view suggested) {
  std::string_view last = suggested;
  if (const auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) last = last.substr(slash + 1);
  std::string name;
  for (const char c : text::lossy_utf8(last)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    name.push_back(c);
  }
  name = text::trim(name);
  if (name.size() > kMaxNameBytes) {
    auto [stem, ext] = split_extension(name);
    // A long extension is dropped so that it cannot use up the byte limit. For a 250-byte name
    // ending in ".md" the stem keeps at most 200 - 3 = 197 bytes.
    if (ext.size() > 16) ext.clear();
    name = std::string(text::cut_bytes_at_boundary(stem, kMaxNameBytes - ext.size())) + ext;
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

Result<fs::path> claim_download_path(const fs::path& folder, std::string_view name) {
  const std::string plain = plain_download_name(name);
  const auto [stem, ext] = split_extension(plain);
  for (int n = 0; n <= kMaxNumbered; ++n) {
    // The number goes before the last extension: "pack.tar.gz" becomes "pack.tar (1).gz".
    const std::string candidate = n == 0 ? plain : fmt::format("{} ({}){}", stem, n, ext);
    const fs::path path = folder / candidate;
    // O_EXCL makes the test for an existing file and its creation one step; a separate check would
    // let two downloads pick the same name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another number. A missing folder or a denied write would fail the
    // same way each time.
    if (errno != EEXIST) return err(fmt::format("Cannot save {} in {}: {}", candidate, folder.string(), std::strerror(errno)));
  }
  return err(fmt::format("Cannot save {}: too many files of that name in {}", plain, folder.string()));
}

bool is_page_blob(std::string_view target, std::string_view origin) {
  constexpr std::string_view kBlob = "blob:";
  if (!target.starts_with(kBlob)) return false;
  const std::string_view rest = target.substr(kBlob.size());
  return rest.size() > origin.size() && rest.starts_with(origin) && rest[origin.size()] == '/';
}

namespace {

// What one download claimed: a file to remove again when nothing was saved into it.
struct Claim {
  std::string path;
};

// Answers TRUE on refusal as well, which tells WebKit that the decision was made here and keeps
// its default handler from choosing a place.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto folder = platform::downloads_dir();
  if (!folder) {
    log::get("app_lib")->warn("download refused: no Downloads folder: {}", folder.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  std::error_code ec;
  fs::create_directories(*folder, ec);
  auto path = claim_download_path(*folder, suggested ? suggested : "");
  if (!path) {
    log::get("app_lib")->warn("download refused: {}", path.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  // The empty file just made is the download's own: WebKit may replace it, nothing else.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path->c_str());
  // The download object owns the claim: GLib calls the deleter when the object goes away, so
  // neither handler frees it.
  g_object_set_data_full(G_OBJECT(download), "vorda-claim", new Claim{path->string()},
                         [](gpointer p) { delete static_cast<Claim*>(p); });
  log::get("app_lib")->info("saving a download as {}", path->string());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  log::get("app_lib")->warn("download failed: {}", error ? error->message : "unknown error");
  auto* claim = static_cast<Claim*>(g_object_get_data(G_OBJECT(download), "vorda-claim"));
  // A download refused before a path was claimed has nothing to remove.
  if (!claim) return;
  std::error_code ec;
  // Only an empty file is removed; one that already received bytes stays in the folder.
  if (fs::is_regular_file(claim->path, ec) && fs::file_size(claim->path, ec) == 0) fs::remove(claim->path, ec);
}

}  // namespace

void attach_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
                     g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
                   }),
                   nullptr);
}

}  // namespace vorda::desktop
