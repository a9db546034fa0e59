/*
 * Follows the page's files from the build step to the running shell. In-memory tables check
 * lookup, decompression and content types; the real embedding tool is run on temporary folders and
 * its generated source searched as text; and the assembled app context is compared with fixed
 * values and with the configuration in the source tree. The table tests need their backing strings
 * to outlive the entries, which hold bare pointers.
 */
#include "desktop/embedded_assets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "desktop/app_config.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace vorda::desktop {
namespace {

using vorda::testing::binary_dir;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;
using vorda::testing::write_file;

// Owns the bytes that `files` points into, so it must outlive every use of those entries. A copy's
// entries would still point into the original.
struct OwnedTable {
  std::vector<std::string> paths, packed;
  std::vector<EmbeddedFile> files;
  OwnedTable(std::initializer_list<std::pair<std::string, std::string>> entries) {
    for (const auto& [p, d] : entries) {
      paths.push_back(p);
      packed.push_back(brotli_compress(d));
    }
    // Pointers are taken only in this second pass, once both vectors are full: a push_back that
    // reallocates moves the strings and can leave earlier pointers dangling.
    auto it = entries.begin();
    for (std::size_t i = 0; i < paths.size(); ++i, ++it) {
      // The two lengths differ: first the packed length, then that of the original text, which is
      // 9 for "<p>hi</p>".
      files.push_back(EmbeddedFile{paths[i].c_str(), reinterpret_cast<const unsigned char*>(packed[i].data()),
                                   packed[i].size(), it->second.size()});
    }
  }
};

TEST(EmbeddedAssets, LooksUpByPathAndDecompresses) {
  std::string big(200000, 'x');
  // The entries are not in path order ("/big.css" comes last), so lookup must not rely on the
  // caller sorting them.
  OwnedTable t{{"/assets/app.js", "console.log(1)"}, {"/index.html", "<p>hi</p>"}, {"/big.css", big}};
  AssetTable table(t.files);
  ASSERT_NE(table.find("/"), nullptr);
  EXPECT_STREQ(table.find("")->path, "/index.html");
  EXPECT_STREQ(table.find("/?x=1")->path, "/index.html");
  EXPECT_EQ(*decompress(*table.find("/index.html")), "<p>hi</p>");
  EXPECT_EQ(*decompress(*table.find("/assets/app.js#top")), "console.log(1)");
  EXPECT_EQ(*decompress(*table.find("/big.css")), big);
  EXPECT_EQ(table.find("/missing.js"), nullptr);
  // Dot segments are not resolved and a missing leading slash is not added; both are plain misses.
  EXPECT_EQ(table.find("/assets/../index.html"), nullptr);
  EXPECT_EQ(table.find("index.html"), nullptr);

  // Works on a copy of the entry. The packed bytes stay intact and only the stated size goes from
  // 9 to 10, so a length mismatch alone must make decompression fail.
  EmbeddedFile damaged = *table.find("/index.html");
  damaged.size += 1;
  EXPECT_FALSE(decompress(damaged).ok());
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/a.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/favicon.png"), "image/png");
  EXPECT_EQ(content_type_for("/fonts/x.woff2"), "font/woff2");
  // The dot belongs to a folder, so it must not be taken for the start of an extension.
  EXPECT_EQ(content_type_for("/a.dir/noext"), "application/octet-stream");
}

// Runs the build step on a folder and returns the generated source.
std::string run_embed(const fs::path& dist) {
  fs::path out = fresh_dir("embed") / "page.cpp";
  // The single quotes keep paths with spaces whole in the shell; a path holding a single quote
  // would break the command.
  std::string cmd = (binary_dir() / "vorda_embed_page").string() + " '" + dist.string() + "' '" + out.string() + "'";
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns a
  // string.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return read_file(out);
}

TEST(EmbedBuildStep, EmbedsEveryFileOfTheBuiltPage) {
  fs::path dist = fresh_dir("dist");
  write_file(dist / "index.html", "<!doctype html><script src=/assets/a.js></script>");
  write_file(dist / "assets" / "a.js", "x");
  write_file(dist / "favicon.png", std::string("\x89PNG\r\n\x1a\n", 8));
  std::string src = run_embed(dist);
  // Numbers follow path order, not the order of writing: index.html is written first but becomes
  // kFile2.
  EXPECT_NE(src.find("{\"/assets/a.js\", kFile0"), std::string::npos) << src.substr(0, 400);
  EXPECT_NE(src.find("{\"/favicon.png\", kFile1"), std::string::npos);
  EXPECT_NE(src.find("{\"/index.html\", kFile2"), std::string::npos);
  EXPECT_NE(src.find("embedded_page_files()"), std::string::npos);
}

TEST(EmbedBuildStep, WithoutABuiltPageEmbedsAPageSayingSo) {
  // The "dist" folder is never created, so the tool must cope with a missing input folder and
  // still exit with 0.
  std::string src = run_embed(fresh_dir("none") / "dist");
  EXPECT_NE(src.find("{\"/index.html\", kFile0"), std::string::npos);
  EXPECT_EQ(src.find("kFile1"), std::string::npos);
}

TEST(AppContext, HoldsTheFixedConfiguration) {
  OwnedTable t{{"/index.html", "x"}};
  AppContext ctx = build_app_context(t.files);
  EXPECT_EQ(ctx.identity.product_name, "vorda");
  EXPECT_EQ(ctx.identity.version, "0.1.345");
  // One version and one file-asset scheme: the configuration's, which the page uses too; the
  // window's content policy is the page's.
  {
    // Read from the source tree at run time, so a value changed on one side only fails here. A new
    // version also needs the literal above changed.
    const auto app_json = nlohmann::json::parse(vorda::testing::read_file(vorda::testing::source_dir() / "config" / "app.json"));
    EXPECT_EQ(ctx.identity.version, app_json["version"]);
    EXPECT_EQ(ctx.serving.asset_scheme, app_json["security"]["assetProtocol"]["scheme"]);
    EXPECT_EQ(ctx.serving.content_security_policy, app_json["security"]["contentSecurityPolicy"]);
  }
  EXPECT_EQ(ctx.identity.identifier, "app.vorda");
  EXPECT_EQ(ctx.package.description, "Offline AI note taker");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig& w = ctx.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "vorda");
  EXPECT_EQ(w.width, 1180);
  EXPECT_EQ(w.height, 780);
  EXPECT_EQ(w.min_width, 390);
  EXPECT_EQ(w.min_height, 844);
  EXPECT_FALSE(w.decorated);
  EXPECT_FALSE(w.private_browsing);
  ASSERT_EQ(ctx.updater.endpoints.size(), 2u);
  for (const auto& e : ctx.updater.endpoints) {
    // The double-brace placeholders must still be unfilled in the context.
    EXPECT_NE(e.find("/api/update/{{target}}/{{arch}}/{{current_version}}"), std::string::npos) << e;
  }
  EXPECT_EQ(ctx.updater.public_key.size(), 152u);
  EXPECT_EQ(ctx.serving.origin(), "vorda://localhost");
  EXPECT_NE(ctx.serving.content_security_policy.find("script-src 'self';"), std::string::npos);
  // The closing semicolon is part of the match, so no further source may follow the web service's
  // origin in this directive.
  EXPECT_NE(ctx.serving.content_security_policy.find("connect-src 'self' vorda-asset: " +
                                                     ctx.serving.web_service_origin + ";"),
            std::string::npos);
  EXPECT_EQ(ctx.icon_rgba.size(), 4096u);
  EXPECT_EQ(ctx.assets.files().size(), 1u);
}

}  // namespace
}  // namespace vorda::desktop
