#include "desktop/app_config.h"

#include <algorithm>
#include <cmath>

#include "runtime/web_service.h"

namespace vorda::desktop {
namespace {

// The build's one version, from config/app.json.
constexpr const char* kVersion = VORDA_VERSION;
// An older product of the maker, whose update host still answers for upgrades.
constexpr const char* kLegacyUpdateOrigin = "https://updates.brimcote.app";
constexpr const char* kUpdatePath = "/api/update/{{target}}/{{arch}}/{{current_version}}";
// Base64 of the minisign public-key file that update packages must verify against.
constexpr const char* kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTExNjlDNjE5MURDMkU4OApSV1NJTHR5Ullad1c0VEVuaGFkb1BkR0VN"
    "VmE2VDgreWU4dDZ0bk80dlRGNnlGSVhaVEVBM1Q4dwo=";

std::string content_security_policy(const std::string& asset_scheme, const std::string& web) {
  // The page's own scripts only; pictures and recordings may also come from the
  // file-asset scheme; network requests go only to the web service.
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: " + asset_scheme + ": " + web + "; "
         "media-src 'self' data: blob: " + asset_scheme + ":; "
         "font-src 'self' data:; "
         "connect-src 'self' " + asset_scheme + ": " + web + "; "
         "worker-src 'self' blob:; "
         "object-src 'none'; "
         "frame-src 'none'; "
         "base-uri 'self'; "
         "form-action 'none'";
}

// The default window icon: a round badge in the page's ink colour with a light "v".
std::array<std::uint8_t, kIconSize * kIconSize * 4> default_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  const double c = (kIconSize - 1) / 2.0;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      std::uint8_t* p = &px[(y * kIconSize + x) * 4];
      double d = std::hypot(x - c, y - c);
      double alpha = std::clamp(15.5 - d, 0.0, 1.0);
      // The "v": two strokes meeting at the bottom centre.
      double t = (y - 9.0) / 14.0;
      bool in_v = t >= 0 && t <= 1 && (std::abs(x - (c - 7 * (1 - t))) < 1.6 || std::abs(x - (c + 7 * (1 - t))) < 1.6);
      std::uint8_t r = in_v ? 0xF4 : 0x2B, g = in_v ? 0xEF : 0x3A, b = in_v ? 0xE6 : 0x55;
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return px;
}

}  // namespace

AppContext build_app_context(std::span<const EmbeddedFile> page_files) {
  AppContext ctx{
      Identity{"vorda", kVersion, "app.vorda"},
      PackageInfo{"vorda", kVersion, "vorda", "Offline AI note taker"},
      {},
      PageServing{},
      AssetTable(page_files),
      UpdaterConfig{{runtime::web_service_origin() + kUpdatePath, std::string(kLegacyUpdateOrigin) + kUpdatePath},
                    kUpdaterPublicKey},
      default_icon(),
      page_capability(),
  };
  WindowConfig main;
  main.label = "main";
  main.title = "vorda";
  main.page = "index.html";
  main.width = 1180;
  main.height = 780;
  main.min_width = 390;
  main.min_height = 844;
  main.background = "#063336";  // the page theme's --bg0
  ctx.windows.push_back(main);

  ctx.serving.scheme = "vorda";
  ctx.serving.host = "localhost";
  ctx.serving.asset_scheme = VORDA_ASSET_SCHEME;  // config/app.json's, as the page's assetUrl
  // The product's web service; the page's account client talks to the same host.
  ctx.serving.web_service_origin = runtime::web_service_origin();
  ctx.serving.content_security_policy =
      content_security_policy(ctx.serving.asset_scheme, runtime::web_service_origin());
  return ctx;
}

}  // namespace vorda::desktop
