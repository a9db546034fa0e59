/*
 * Looks up the page's files in a table in memory, unpacks them and names their content type. A
 * request path is first reduced to a table key, and the entry found holds both the Brotli stream
 * and the exact size it must unpack to. That size fixes the output buffer in advance and doubles
 * as the damage check.
 */
#include "desktop/embedded_assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "util/text.h"

namespace vorda::desktop {

const EmbeddedFile* AssetTable::find(std::string_view request_path) const {
  std::string_view path = request_path;
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  // Matching is exact and case-sensitive. The pointer answered refers into the table's own storage
  // and is valid as long as that is.
  for (const auto& f : files_) {
    if (path == f.path) return &f;
  }
  return nullptr;
}

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Goes in as the room available and comes back as the bytes written; a stream that unpacks to
  // fewer bytes than recorded counts as damaged too.
  std::size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(file.compressed_size, file.compressed, &out_size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) {
    return err(std::string("embedded file ") + file.path + " is damaged");
  }
  return out;
}

std::string brotli_compress(std::string_view data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  // Brotli answers 0 when its bound does not fit in a size_t.
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    // An empty result means failure, since even empty input compresses to a non-empty stream.
    return {};
  }
  out.resize(out_size);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".webm", "audio/webm"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // The dot must come after the last slash, so "/v1.2/readme" has no extension and gets the
  // fallback type. Only the last extension counts: "/app.js.map" is looked up as ".map".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext = text::ascii_lower(path.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (ext == e) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace vorda::desktop
