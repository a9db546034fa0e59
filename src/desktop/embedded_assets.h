// The page files embedded in the executable, each Brotli-compressed, looked up by path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorda::desktop {

struct EmbeddedFile {
  const char* path;                 // "/index.html", "/assets/index-3f2a.js" ...
  const unsigned char* compressed;  // Brotli stream
  std::size_t compressed_size;
  std::size_t size;  // size once decompressed
};

// The table the build step generated from ui/dist (sorted by path).
std::span<const EmbeddedFile> embedded_page_files();

// A table of embedded files: the built page, or any other table (tests bring their own).
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedFile> files) : files_(files) {}

  // The file for a request path: "" and "/" mean "/index.html"; a query or fragment is
  // ignored. Paths that are not in the table answer nothing.
  const EmbeddedFile* find(std::string_view request_path) const;

  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  std::span<const EmbeddedFile> files_;
};

// The decompressed bytes of an embedded file.
Result<std::string> decompress(const EmbeddedFile& file);

// Brotli-compresses `data` (used by tests that build tables of their own).
std::string brotli_compress(std::string_view data);

// The content type served for a path, chosen by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace vorda::desktop
