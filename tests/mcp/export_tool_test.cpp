// vorda_export_note on a real database: the bare document on success, the kind reader's
// message or "export failed: ..." as errors.
#include <gtest/gtest.h>

#include "mcp/tool_fixture.h"

namespace {

using namespace vorda;
using namespace vorda::mcp;
using nlohmann::json;

// Calls the export tool through the shared fixture, with one note in the database or none, and
// compares the documents of both formats and the error objects.
class ExportTool : public ToolTest {};

TEST_F(ExportTool, ExportsTheBriefingByDefaultAndMarkdownOnRequest) {
  // 14:07 at +02:00 is 12:07 UTC, the time the Markdown below has to show.
  sql("INSERT INTO notes (id, title, created_at, status, summary) VALUES "
      "('n1', 'Weekly sync', '2025-03-05T14:07:00+02:00', 'ready', 'We met.')");
  const std::string brief = text_of("vorda_export_note", {{"id", "n1"}});
  EXPECT_TRUE(brief.starts_with("# Agent briefing: Weekly sync\n\n")) << brief;
  EXPECT_TRUE(brief.ends_with("first three concrete steps in the repo.\n")) << brief;
  EXPECT_EQ(text_of("vorda_export_note", {{"id", "n1"}, {"format", nullptr}}), brief);

  const std::string md = text_of("vorda_export_note", {{"id", "n1"}, {"format", " Markdown "}});
  EXPECT_EQ(md,
            "# Weekly sync\n\nCaptured: Mar 05, 2025 12:07 PM UTC\n\n## Summary\n\nWe met.\n\n"
            "\n---\n*Exported from vorda*\n");
  // An empty format selects Markdown, while a null one counts as absent and gives the briefing.
  EXPECT_EQ(text_of("vorda_export_note", {{"id", "n1"}, {"format", ""}}), md);
  EXPECT_EQ(call("vorda_export_note", {{"id", "n1"}})["isError"], false);
}

TEST_F(ExportTool, Errors) {
  // The note does not exist either, so this answer shows that the format is checked before the
  // note is looked up; its name comes back in lower case.
  EXPECT_EQ(answer("vorda_export_note", {{"id", "nope"}, {"format", "PDF"}}, true),
            (json{{"error", "unknown export kind 'pdf' (use markdown or agent)"}}));
  EXPECT_EQ(answer("vorda_export_note", {{"id", "nope"}}, true), (json{{"error", "export failed: Note not found."}}));
  EXPECT_TRUE(call("vorda_export_note", json::object()).contains("code"));  // no id: the arguments are refused
}

}  // namespace
