// Reading and writing a note's list of 200 action items with the record engine, against
// nlohmann::json::parse and dump of the same text, in the same run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/json.h"
#include "records/action_item.h"

namespace bench {
namespace json = vorda::json;

using vorda::records::ActionItem;

// Compares ways of turning one fixed list of action items into JSON text and back. make_items
// builds the list by index alone, so each call gives equal items; text() writes it once and keeps
// the string, which the read benchmarks parse and the two value-dump benchmarks load before
// timing. All six report throughput against the length of that one string, so their rates compare
// directly.
std::vector<ActionItem> make_items() {
  std::vector<ActionItem> items;
  for (int k = 0; k < 200; ++k) {
    ActionItem a;
    a.text = "Follow up with the design team about the onboarding flow, item " + std::to_string(k);
    a.done = k % 3 == 0;
    a.status = k % 2 ? "doing" : "todo";
    a.kind = "email";
    // The quotation marks need escaping in JSON and the dash is a multi-byte character, so readers
    // and writers meet more than plain ASCII.
    a.evidence = "\"We should send the revised mock-ups by Friday\" — said at 12:0" + std::to_string(k % 10);
    a.pack_focus = "Keep it short and friendly; mention the deadline.";
    a.pack_freedom = "medium";
    a.pack_do = {"draft the email", "attach the mock-ups", "cc the product owner"};
    // Filled only when k is a multiple of 4, which makes 50 of the 200 items; its line breaks must
    // be escaped too.
    a.pack = k % 4 ? "" : "Draft: Hi team,\nhere are the revised mock-ups.\nBest, Ana";
    a.owner = k % 5 ? "me" : "Ana Müller";
    for (int c = 0; c < 3; ++c) a.checklist.push_back({"step " + std::to_string(c) + " of the task", c == 0});
    if (k % 2) a.brief.push_back({"Who is the audience?", "The design team and the product owner."});
    items.push_back(std::move(a));
  }
  return items;
}

const std::string& text() {
  // A function-local static is built on the first call, and later calls return the same string.
  static const std::string t = json::to_text(make_items());
  return t;
}

void BM_ReadText_Records(benchmark::State& st) {
  for (auto _ : st) {
    auto r = json::from_text<std::vector<ActionItem>>(text());
    if (!r) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text().size()));
}
BENCHMARK(BM_ReadText_Records);

void BM_ReadText_NlohmannParse(benchmark::State& st) {
  for (auto _ : st) {
    auto v = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text().size()));
}
BENCHMARK(BM_ReadText_NlohmannParse);

void BM_ReadText_StrictValue(benchmark::State& st) {
  for (auto _ : st) {
    // Here json is vorda::json, so this is the project's own parser and not the nlohmann one
    // above.
    auto v = json::parse(text());
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text().size()));
}
BENCHMARK(BM_ReadText_StrictValue);

void BM_Write_Records(benchmark::State& st) {
  auto items = make_items();
  for (auto _ : st) {
    std::string s = json::to_text(items);
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text().size()));
}
BENCHMARK(BM_Write_Records);

void BM_Write_NlohmannDump(benchmark::State& st) {
  // Parsed before the loop, so only dump is timed.
  auto v = nlohmann::json::parse(text());
  for (auto _ : st) {
    std::string s = v.dump();
    benchmark::DoNotOptimize(s);
  }
  // Counts the source text's length, not that of s, which keeps the rate on the same base as the
  // other writers.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text().size()));
}
BENCHMARK(BM_Write_NlohmannDump);

void BM_Write_ValueDump(benchmark::State& st) {
  // Starts from the same nlohmann value as the benchmark above, so the two differ only in the
  // function that writes it.
  auto v = nlohmann::json::parse(text());
  for (auto _ : st) {
    std::string s = json::dump(v);
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text().size()));
}
BENCHMARK(BM_Write_ValueDump);

}  // namespace bench
