// Reading organizer answers: a 16 KB answer of six topics whole, cut off in its fifth topic, and
// 256 KiB of "{"; and the streamed progress reader over that answer in 3,600 pieces against one
// scan of the whole answer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "organizer/organize_progress.h"
#include "organizer/stream_progress.h"
#include "rules/answer_parse.h"
#include "runtime/state.h"

namespace {

// The number goes into both the id hint and the title, so topic 5 is the one place where "Topic
// number 5" occurs; the cut-off benchmark searches for that text.
std::string topic(int i) {
  std::string t = R"({"match_note_id":"","id_hint":"topic-)" + std::to_string(i) + R"(","title":"Topic number )" +
                  std::to_string(i) + R"(","category":"Engineering","summary":")";
  // The sentence is 74 bytes, so the summary is 27 × 74 = 1,998 bytes; over six topics that is
  // about 12 KB, the bulk of the answer.
  for (int s = 0; s < 27; ++s) t += "The team talked about the login service and its slow start after deploys. ";
  t += R"(","action_items":[{"text":"Fix the slow start of the login service","kind":"agent","checklist":[],)"
       R"("evidence":"the login service is slow after deploys"},{"text":"Call the vendor about the quote","kind":"human",)"
       R"("checklist":["find the number","ask for the price"],"evidence":""}],"tags":["bug","follow-up"],)"
       R"("evidence":"slow after deploys","mind_map":{"label":"Login","children":[{"label":"Start","children":[]},)"
       R"({"label":"Deploys","children":[]}]},"mind_map_confidence":70,"related_notes":[],"project":"",)"
       R"("project_suggestion":"","lens":"developer"})";
  return t;
}

// About 16 KB: the session's fields, then six topics.
const std::string& answer() {
  // Built once, on the first call. The benchmarks take their reference before the loop, so
  // building the text is not timed.
  static const std::string a = [] {
    std::string s = R"({"title":"Weekly engineering sync","summary":"The team went through the open bugs.",)"
                    R"("categories":["Engineering"],"action_items":[],"mind_map":{"label":"Sync","children":[]},)"
                    R"("topic_notes":[)";
    for (int i = 1; i <= 6; ++i) {
      if (i > 1) s += ',';
      s += topic(i);
    }
    // Closes the `topic_notes` array and then the outer object, which makes the whole answer
    // complete JSON.
    return s + "]}";
  }();
  return a;
}

void BM_ParseWholeAnswer(benchmark::State& state) {
  const std::string& a = answer();
  for (auto _ : state) benchmark::DoNotOptimize(vorda::rules::parse_organizer_answer(a));
  state.counters["bytes"] = static_cast<double>(a.size());
}
BENCHMARK(BM_ParseWholeAnswer)->Unit(benchmark::kMicrosecond);

void BM_ParseCutInFifthTopic(benchmark::State& state) {
  const std::string& a = answer();
  // From the start of the title, 52 bytes lead up to the summary's text, so the cut falls 348
  // bytes into the 1,998-byte summary. Topics 1 to 4 are whole, while the fifth ends inside an
  // open string, object and array.
  const std::string cut = a.substr(0, a.find("Topic number 5") + 400);
  for (auto _ : state) benchmark::DoNotOptimize(vorda::rules::parse_organizer_answer(cut));
}
BENCHMARK(BM_ParseCutInFifthTopic)->Unit(benchmark::kMicrosecond);

void BM_ParseBraces256KiB(benchmark::State& state) {
  // As long as the answer limit allows, with each byte opening an object that is never closed.
  const std::string braces(vorda::organizer::kMaxAnswerBytes, '{');
  for (auto _ : state) benchmark::DoNotOptimize(vorda::rules::parse_organizer_answer(braces));
}
BENCHMARK(BM_ParseBraces256KiB)->Unit(benchmark::kMillisecond);

// The progress sink fed the answer in 3,600 pieces (what a 3,600-token answer streams).
void BM_ProgressIn3600Pieces(benchmark::State& state) {
  const std::string& a = answer();
  auto app = vorda::runtime::App::create(std::make_shared<vorda::NullEventSink>());
  const std::size_t pieces = 3600;
  for (auto _ : state) {
    // A new key and sink for each iteration, so a pass starts from the beginning of the answer and
    // carries nothing over from the one before.
    std::string key = vorda::organizer::writing_summary_key();
    vorda::organizer::OrganizeProgressSink sink(*app, key);
    for (std::size_t i = 0; i < pieces; ++i) {
      // One piece's `to` is the next one's `from`, so the pieces join without gap or overlap and
      // the last ends exactly at `a.size()`. With 16,000 bytes the first bounds are 0, 4, 8 and
      // 13: pieces of 4 or 5 bytes.
      const std::size_t from = a.size() * i / pieces, to = a.size() * (i + 1) / pieces;
      sink.append(std::string_view(a).substr(from, to - from));
    }
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_ProgressIn3600Pieces)->Unit(benchmark::kMicrosecond);

// For comparison: the whole answer so far read again for every piece.
void BM_ProgressRescanEveryPiece(benchmark::State& state) {
  const std::string& a = answer();
  auto app = vorda::runtime::App::create(std::make_shared<vorda::NullEventSink>());
  const std::size_t pieces = 3600;
  for (auto _ : state) {
    std::string key = vorda::organizer::writing_summary_key();
    for (std::size_t i = 0; i < pieces; ++i) {
      // Passes the whole prefix instead of the new piece. For 16,000 bytes the prefixes add up to
      // about 16,000 × 3,600 / 2, or 29 million bytes, against 16,000 bytes appended to the sink.
      vorda::organizer::report_organize_progress(*app, key, std::string_view(a).substr(0, a.size() * (i + 1) / pieces));
    }
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_ProgressRescanEveryPiece)->Unit(benchmark::kMicrosecond);

// One scan of the whole answer.
void BM_ProgressOneScan(benchmark::State& state) {
  const std::string& a = answer();
  // No app, key or sink takes part here: the titles are read from the full text and made into a
  // label once, which gives the base figure for the two piecewise benchmarks.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vorda::organizer::organize_progress_label(vorda::organizer::partial_titles_from_stream(a)));
  }
}
BENCHMARK(BM_ProgressOneScan)->Unit(benchmark::kMicrosecond);

}  // namespace
