// `vorda-dev json-read` checked from outside, as a real child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_env.h"

namespace {

// Runs the tool through a shell and returns what it prints, so the tests see the reader's messages
// exactly as a user would. The input goes through a file, which spares it from shell quoting; the
// reader's name is put in single quotes, so it must not contain one, and "Name[]" is not expanded.
// Only standard output is captured, and the exit status is ignored.
std::string json_read(const std::string& reader, const std::string& input) {
  auto dir = vorda::testing::fresh_dir("jr");
  vorda::testing::write_file(dir / "in.json", input);
  std::string cmd = (vorda::testing::binary_dir() / "vorda-dev").string() + " json-read '" + reader + "' < " +
                    (dir / "in.json").string();
  FILE* p = popen(cmd.c_str(), "r");
  // This text matches no expected output, so a failed start fails the test.
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(JsonReadTool, PrintsOkOrErr) {
  // Column 27 is the closing quote of the second `from` key.
  EXPECT_EQ(json_read("Pair", R"({"from":"a","to":"b","from":"c"})"), "err duplicate field `from` at line 1 column 27\n");
  EXPECT_EQ(json_read("Pair", R"( ["a","b"] )"), "ok {\"from\":\"a\",\"to\":\"b\"}\n");
  EXPECT_EQ(json_read("Pairs", ""), "err EOF while parsing a value at line 1 column 0\n");
  EXPECT_EQ(json_read("Pairs", "[] x"), "err trailing characters at line 1 column 4\n");
  EXPECT_EQ(json_read("value", "[1.0,1e16,1e-7]"), "ok [1.0,1e+16,1e-7]\n");
}

// Every record's reader is offered by the record's own name, a list of them by "Name[]".
TEST(JsonReadTool, OffersEveryRecordByItsName) {
  for (const char* record : {"ActionItem", "NoteDetail", "CalendarEvent", "ThinkJobs", "DictFile", "TopicNoteJson",
                             "BoardTask", "BrainWork", "MindMapNode", "ChatTurn"}) {
    // A 7 fits no record, and the complaint names the struct, which shows that the name selected
    // the right reader.
    EXPECT_EQ(json_read(record, "7"),
              std::string("err invalid type: integer `7`, expected struct ") + record + " at line 1 column 1\n");
    EXPECT_EQ(json_read(std::string(record) + "[]", "7"), "err invalid type: integer `7`, expected a sequence at line 1 column 1\n");
  }
  EXPECT_EQ(json_read("ActionItem", R"({"text":"x","text":"y"})"), "err duplicate field `text` at line 1 column 18\n");
}

}  // namespace
