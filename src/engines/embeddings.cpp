#include "engines/embeddings.h"

#include <fmt/format.h>

#include "engines/local_servers.h"
#include "json/json.h"
#include "net/http_client.h"
#include "util/text.h"

namespace vorda::engines {
namespace {

Result<std::vector<float>> embed_one(std::string_view prefix, std::string_view text) {
  std::string input(prefix);
  input += text::cut_chars(text, kEmbedInputChars);
  auto vectors = embed_texts({std::move(input)});
  if (!vectors) return std::move(vectors).take_error();
  if (vectors->empty()) return err("empty embed result");
  return std::move(vectors->front());
}

}  // namespace

Result<std::vector<float>> embed_query(std::string_view text) { return embed_one("search_query: ", text); }
Result<std::vector<float>> embed_document(std::string_view text) { return embed_one("search_document: ", text); }

Result<std::vector<std::vector<float>>> embed_texts(const std::vector<std::string>& texts) {
  if (auto s = ensure_embed_server(); !s) return std::move(s).take_error();
  auto key = local_server_key();
  if (!key) return std::move(key).take_error();

  const std::string url = local_server_url(local_server_tuning().embed_port, "/v1/embeddings");
  nlohmann::json body = nlohmann::json::object();
  body["input"] = texts;
  net::Request req = net::Request::post_json(url, json::dump(body));
  req.bearer(*key);
  req.time_limit = std::chrono::seconds(120);
  auto r = net::send(req);
  if (!r) return err("embed server request failed: " + r.error());
  if (auto bad = net::status_error(*r, url)) return err("embed server request failed: " + *bad);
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
    for (const nlohmann::json& x : *emb) v.push_back(x.is_number() ? static_cast<float>(x.get<double>()) : 0.0f);
    if (v.size() != kEmbeddingDims) return err(fmt::format("unexpected embedding dim {}", v.size()));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace vorda::engines
