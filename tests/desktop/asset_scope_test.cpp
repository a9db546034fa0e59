/*
 * Builds a small tree of real files, folders and symlinks, then checks which paths
 * resolve_asset_path turns into a file to serve and which error the others get. Both allowed
 * folders sit in one base folder beside files that must stay hidden, so a refusal depends on the
 * exact folder and not on a missing file. The component comparison and the percent decoding are
 * also tested alone, on plain strings.
 */
#include "desktop/asset_scope.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace vorda::desktop {
namespace {

using vorda::testing::fresh_dir;
using vorda::testing::write_file;

TEST(AssetScope, ServesOnlyFilesInsideTheAllowedFolders) {
  fs::path base = fresh_dir("assets");
  fs::path audio = base / "audio";
  fs::path brain = base / "brain root";
  write_file(audio / "s1" / "chunk-0.wav", "RIFF");
  write_file(brain / "pics" / "a b.png", "png");
  write_file(base / "audio2" / "x.wav", "no");  // shares a name prefix with the audio folder
  write_file(base / "secret.txt", "no");
  // Both links lie inside an allowed folder by name but lead out of it, so only a check on the
  // resolved path can refuse them.
  fs::create_directory_symlink(base, audio / "escape");
  fs::create_symlink(base / "secret.txt", brain / "link.txt");
  const std::vector<fs::path> roots{audio, brain};

  auto wav = resolve_asset_path((audio / "s1" / "chunk-0.wav").string(), roots);
  ASSERT_TRUE(wav.ok()) << wav.error();
  EXPECT_EQ(*wav, fs::canonical(audio / "s1" / "chunk-0.wav"));

  // Only the space in the file name is encoded; the one in "brain root" stays raw, so both forms
  // must work in one path.
  std::string encoded = (brain / "pics").string() + "/a%20b.png";
  auto png = resolve_asset_path(encoded, roots);
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(png->filename(), "a b.png");

  const std::string outside = "asset path is outside the folders vorda may show";
  const std::string refused[] = {
      (base / "secret.txt").string(),
      (base / "audio2" / "x.wav").string(),
      (audio / ".." / "secret.txt").string(),
      (audio / "escape" / "secret.txt").string(),
      (brain / "link.txt").string(),
      "/etc/hostname",
  };
  for (const auto& p : refused) {
    auto r = resolve_asset_path(p, roots);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), outside) << p;
  }
  // Inside an allowed folder a missing file gets its own error, unlike a path outside.
  EXPECT_EQ(resolve_asset_path((audio / "missing.wav").string(), roots).error(), "asset not found");
  EXPECT_EQ(resolve_asset_path(audio.string(), roots).error(), "asset not found");  // a folder, not a file
  EXPECT_EQ(resolve_asset_path("relative/x.wav", roots).error(), "asset path is not absolute");
  // The part before %00 names a real file. A decoded NUL would end the path there for C calls, so
  // it must be refused.
  EXPECT_FALSE(resolve_asset_path((audio / "s1").string() + "/chunk-0.wav%00.png", roots).ok());
  EXPECT_FALSE(resolve_asset_path("/tmp/%zz", roots).ok());
  // The same file was served above; with no allowed folders nothing is.
  EXPECT_FALSE(resolve_asset_path((audio / "s1" / "chunk-0.wav").string(), {}).ok());
}

TEST(AssetScope, ComparesWholePathComponents) {
  EXPECT_TRUE(path_within("/a/audio/x.wav", "/a/audio"));
  EXPECT_TRUE(path_within("/a/audio", "/a/audio"));
  EXPECT_TRUE(path_within("/a/audio/x.wav", "/a/audio/"));
  EXPECT_FALSE(path_within("/a/audio2/x.wav", "/a/audio"));
  EXPECT_FALSE(path_within("/a", "/a/audio"));
}

TEST(AssetScope, PercentDecoding) {
  // %2F turns into a real separator, so folder checks mean something only on the decoded path.
  EXPECT_EQ(*percent_decode("/home/a%20b%2Fc.png"), "/home/a b/c.png");
  EXPECT_EQ(*percent_decode("%C3%A9"), "\xC3\xA9");
  EXPECT_FALSE(percent_decode("%4").ok());
  EXPECT_FALSE(percent_decode("%").ok());
  EXPECT_FALSE(percent_decode("%00").ok());
}

}  // namespace
}  // namespace vorda::desktop
