// The redaction of a request's secrets out of what a peer answered: an error page of 2 KB that
// echoes the request (the usual case), a JSON error of 1 MiB escaped twice over (every reading
// of it is made), and a plain body at the client's 32 MiB cap, with the secrets one request
// carries (a bearer header, its token, and a named value). Beside it, the one rule that decides
// whether a peer's text may be quoted at all, over the same texts and a body of 512 KiB
// written as base64 wrapped in lines (every reading decoded at every alignment).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "net/redaction.h"
#include "net/secret_check.h"
#include "util/base64.h"

namespace {

const std::vector<std::string> kSecrets = {"Bearer pk/SEC+RET=9f8e7d6c5b4a", "pk/SEC+RET=9f8e7d6c5b4a",
                                           "3f0c9a7e51d24b6f8e0a1c3d5b7f9e2a4c6e8a0b2d4f6a8c0e2b4d6f8a0c2e4b"};

std::string error_page() {
  std::string page = "<html><body><h1>Refused</h1><pre>POST /api/desktop/register\n";
  for (int i = 0; i < 20; ++i) page += "X-Header-" + std::to_string(i) + ": some value of a header, 60 bytes long\n";
  page += "Authorization: Bearer pk\\/SEC%2bRET=9f8e7d6c5b4a\n\n{\"desktop_token\":\"pk/SEC+RET=9f8e7d6c5b4a\"}";
  return page + "</pre></body></html>";
}

std::string escaped_json(std::size_t bytes) {
  std::string out = R"({"error":{"message":")";
  while (out.size() < bytes) out += R"(a \\\"quoted\\\" path C:\\\\x\\\\y and a url https:\\\/\\\/h\\\/p%2Fq&amp;r )";
  return out + R"("}})";
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(vorda::net::redact_secrets(text, kSecrets));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void judge(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(vorda::net::holds_secret(text, kSecrets));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::string wrapped_base64(std::size_t bytes) {
  std::string plain;
  while (plain.size() * 4 / 3 < bytes) plain += "a line of a log the peer sent back, base64-encoded; ";
  const std::string encoded = vorda::encode_base64(plain);
  std::string out;
  for (std::size_t at = 0; at < encoded.size(); at += 76) out += encoded.substr(at, 76) + "\r\n";
  return out;
}

void BM_ErrorPage(benchmark::State& state) { run(state, error_page()); }
// A page without the secrets: every reading is made and searched to its end.
void BM_JudgeErrorPage(benchmark::State& state) {
  std::string page = error_page();
  page.resize(page.find("Authorization"));
  judge(state, page);
}
void BM_JudgeEscapedJson1MiB(benchmark::State& state) { judge(state, escaped_json(1u << 20)); }
void BM_JudgeWrappedBase64512KiB(benchmark::State& state) { judge(state, wrapped_base64(512u << 10)); }
void BM_EscapedJson1MiB(benchmark::State& state) { run(state, escaped_json(1u << 20)); }
void BM_PlainBodyAtTheCap(benchmark::State& state) { run(state, std::string(32u << 20, 'x')); }

BENCHMARK(BM_ErrorPage);
BENCHMARK(BM_EscapedJson1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBodyAtTheCap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeErrorPage);
BENCHMARK(BM_JudgeEscapedJson1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeWrappedBase64512KiB)->Unit(benchmark::kMillisecond);

}  // namespace
