/*
 * Checks the logger by what reaches disk. Each test points it at a directory with init, writes
 * through named loggers, flushes, and only then looks at the files, since buffered records could
 * otherwise be missed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/test_env.h"
#include "util/log.h"

namespace {

TEST(Log, RecordsCarryTheirModuleAndGoToTheLogFile) {
  auto dir = vorda::testing::fresh_dir("logs");
  vorda::log::init(dir, false);
  vorda::log::get("store")->info("opened {}", "vorda.db");
  vorda::log::get("app_lib")->warn("careful");
  vorda::log::flush();
  std::string text = vorda::testing::read_file(dir / "vorda.log");
  EXPECT_NE(text.find("[info] [store] opened vorda.db"), std::string::npos) << text;
  EXPECT_NE(text.find("[warning] [app_lib] careful"), std::string::npos) << text;
  // Each record starts with its time: RFC 3339 in UTC with three fraction digits.
  const std::regex line(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}\+00:00\] \[info\] \[store\] opened vorda\.db$)");
  // The pattern is anchored at both ends, so it gets the first line alone, without its newline.
  EXPECT_TRUE(std::regex_search(text.substr(0, text.find('\n')), line)) << text;
  // The same module gives the same logger.
  EXPECT_EQ(vorda::log::get("store"), vorda::log::get("store"));
}

TEST(Log, TheFileStaysUnderTheSizeCap) {
  auto dir = vorda::testing::fresh_dir("logs");
  vorda::log::init(dir, false);
  std::string line(1000, 'x');
  for (int i = 0; i < 2500; ++i) vorda::log::get("bulk")->info("{}", line);
  vorda::log::flush();
  // Each file in the directory must respect the cap, whatever its name, after 2,500,000 bytes of
  // message text.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    EXPECT_LE(std::filesystem::file_size(e.path()), vorda::log::kMaxLogBytes) << e.path();
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "vorda.log"));
}

}  // namespace
