/*
 * Turns texts into vectors through one HTTP request to the local embedding server. The query and
 * document entry points each add a prefix and a character cut, then call the batch function with a
 * single element. The batch function brings the server up, gets its key, fits each input to the
 * token window and checks the shape of the answer. A failure at any step ends the whole batch, so
 * a caller gets either a full answer or an error.
 */
#include "engines/embeddings.h"

#include <fmt/format.h>

#include <optional>

#include "engines/local_servers.h"
#include "engines/prompt_budget.h"
#include "json/json.h"
#include "net/http_client.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::engines {
namespace {

// The character cut applies to `text` alone; the prefix comes on top of it.
Result<std::vector<float>> embed_one(std::string_view prefix, std::string_view text) {
  std::string input(prefix);
  input += text::cut_chars(text, kEmbedInputChars);
  auto vectors = embed_texts({std::move(input)});
  if (!vectors) return std::move(vectors).take_error();
  // An answer whose `data` is an empty array counts as success in embed_texts, so it must be
  // caught before front().
  if (vectors->empty()) return err("empty embed result");
  return std::move(vectors->front());
}

}  // namespace

Result<std::string> fit_embed_input(std::uint16_t port, const std::string& key, const std::string& text, int window) {
  if (text.size() <= kEmbedUncountedBytes) return text;
  std::string input = text;
  const auto limit = static_cast<std::size_t>(window);
  // Each round cuts in proportion to the excess, a tenth more for luck; a tokenizer that
  // merges across the cut can need one more round.
  for (int round = 0; round < 8; ++round) {
    auto count = server_token_count(kLocalHost, port, key, input, "embed server");
    if (!count) return std::move(count).take_error();
    if (!*count || **count <= limit) return input;
    const std::size_t chars = text::char_count(input);
    // Worked in double so the fraction survives until the final cast: 3000 characters counted as
    // 4000 tokens against a window of 2000 keep 3000 * 2000 / 4000 * 0.9 = 1350 characters.
    const std::size_t keep = static_cast<std::size_t>(static_cast<double>(chars) * limit / **count * 0.9);
    // A single remaining character gives a `keep` of 0, as does a window of 0; that is an error
    // rather than an empty input.
    if (keep == 0 || keep >= chars) return err(fmt::format("embed input cannot be cut to {} tokens", window));
    log::get("llm_server")->info("embedding input of {} tokens cut to {} characters to fit the {}-token window",
                                 **count, keep, window);
    input = text::cut_chars(input, keep);
  }
  return err(fmt::format("embed input cannot be cut to {} tokens", window));
}

Result<std::vector<float>> embed_query(std::string_view text) { return embed_one("search_query: ", text); }
Result<std::vector<float>> embed_document(std::string_view text) { return embed_one("search_document: ", text); }

Result<std::vector<std::vector<float>>> embed_texts(const std::vector<std::string>& texts) {
  // Must come first: fitting a long input below already asks the running server for a token count.
  if (auto s = ensure_embed_server(); !s) return std::move(s).take_error();
  auto key = local_server_key();
  if (!key) return std::move(key).take_error();

  const std::uint16_t port = local_server_tuning().embed_port;
  const std::string url = local_server_url(port, "/v1/embeddings");
  std::vector<std::string> inputs;
  inputs.reserve(texts.size());
  for (const std::string& t : texts) {
    auto fitted = fit_embed_input(port, *key, t, kEmbedContext);
    if (!fitted) return std::move(fitted).take_error();
    inputs.push_back(std::move(*fitted));
  }
  nlohmann::json body = nlohmann::json::object();
  body["input"] = inputs;
  net::Request req = net::Request::post_json(url, json::dump(body));
  req.bearer(*key);
  req.time_limit = std::chrono::seconds(120);
  auto r = net::send(req);
  if (!r) return err("embed server request failed: " + r.error());
  if (auto bad = net::status_error_with_reason(*r, r->body, url)) return err("embed server request failed: " + *bad);
  auto answer = json::parse(r->body);
  if (!answer) return err("embed server bad response: " + answer.error());
  auto data = answer->is_object() ? answer->find("data") : answer->end();
  if (!answer->is_object() || data == answer->end() || !data->is_array()) return err("embed server returned no data");

  std::vector<std::vector<float>> out;
  out.reserve(data->size());
  for (const nlohmann::json& item : *data) {
    auto emb = item.is_object() ? item.find("embedding") : item.end();
    if (!item.is_object() || emb == item.end() || !emb->is_array()) return err("embed item missing embedding");
    std::vector<float> v;
    v.reserve(emb->size());
    // An entry that is not a number becomes 0, which keeps the later values at their positions and
    // the length intact for the check below.
    for (const nlohmann::json& x : *emb) v.push_back(x.is_number() ? static_cast<float>(x.get<double>()) : 0.0f);
    if (v.size() != kEmbeddingDims) return err(fmt::format("unexpected embedding dim {}", v.size()));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace vorda::engines
