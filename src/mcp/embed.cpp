/*
 * Turns a text into a vector with a single HTTP POST to an embedding server and strict checks of
 * its JSON answer. The document variant adds its prefix and joins the plain one, which copies the
 * process-wide endpoint under a mutex and then works without the lock. From there embed_once
 * checks the port's listener where it can, sends the request through post_json and digs the
 * numbers out. Success or failure then drives one shared warning state, so a lasting outage does
 * not fill the log.
 */
#include "mcp/embed.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "engines/local_servers.h"
#include "json/record.h"
#include "mcp/port_check.h"
#include "net/http_client.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::mcp {
namespace {

std::mutex endpoint_mu;
// Hands out a bare reference, so callers must hold endpoint_mu for as long as they use it.
EmbedEndpoint& current_endpoint() {
  static EmbedEndpoint e;
  return e;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  // libcurl may deliver an answer in several pieces, hence the append; returning any other count
  // would abort the transfer.
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// POSTs the body; the answer body, or the description of the failure.
Result<std::string> post_json(const EmbedEndpoint& ep, const std::string& url, const std::string& body) {
  static std::once_flag curl_init;
  std::call_once(curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return err("cannot start an HTTP request");
  std::string answer;
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (ep.api_key) headers = curl_slist_append(headers, ("Authorization: Bearer " + *ep.api_key).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy these bytes, so the body must outlive the transfer. The explicit size
  // below spares it from looking for a terminating zero.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(ep.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The star bypasses every proxy, including one set through environment variables.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  net::stop_when_called_off(curl);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return err(fmt::format("error sending request for url ({}): {}", url, curl_easy_strerror(rc)));
  // HTTP error statuses leave rc at CURLE_OK, so they need their own test.
  if (status >= 400) return err(fmt::format("HTTP status {} for url ({})", status, url));
  return answer;
}

}  // namespace

EmbedEndpoint embed_endpoint() {
  std::lock_guard lock(endpoint_mu);
  return current_endpoint();
}

void set_embed_endpoint(EmbedEndpoint endpoint) {
  std::lock_guard lock(endpoint_mu);
  current_endpoint() = std::move(endpoint);
}

std::vector<float> json_array_to_f32(const nlohmann::json& values) {
  std::vector<float> out;
  if (!values.is_array()) return out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(v.is_number() ? static_cast<float>(v.get<double>()) : 0.0f);
  return out;
}

namespace {

Result<std::vector<float>> embed_once(const EmbedEndpoint& ep, const std::string& text) {
  // The range test comes before the casts to 16 bits, where 65536 would turn into 0.
  const bool checked = !ep.server_bin.empty() && ep.port > 0 && ep.port <= 65535;
  if (checked && !port_clear_for_request(ep.host, static_cast<std::uint16_t>(ep.port), ep.server_bin))
    return err(engines::port_taken_text(static_cast<std::uint16_t>(ep.port)));
  std::string url = fmt::format("http://{}:{}/v1/embeddings", ep.host, ep.port);
  nlohmann::json request = {{"input", nlohmann::json::array({text})}};
  auto body = post_json(ep, url, vorda::json::dump(request));
  if (!body.ok()) {
    if (checked) port_request_failed(static_cast<std::uint16_t>(ep.port));
    return err("embed server unreachable: " + body.error());
  }
  auto answer = vorda::json::parse(*body);
  if (!answer.ok()) return std::move(answer).take_error();
  const nlohmann::json& a = answer.value();
  if (!a.is_object()) return err("embed server returned no embedding");
  auto data = a.find("data");
  // The order matters: element 0 may only be touched once the array is known to be non-empty.
  if (data == a.end() || !data->is_array() || data->empty() || !(*data)[0].is_object())
    return err("embed server returned no embedding");
  auto emb = (*data)[0].find("embedding");
  if (emb == (*data)[0].end() || !emb->is_array()) return err("embed server returned no embedding");
  std::vector<float> v = json_array_to_f32(*emb);
  // Entries that are not numbers became 0.0 and still count here, so this checks the length only.
  if (v.size() != kEmbeddingDims) return err(fmt::format("unexpected embedding dim {}", v.size()));
  return v;
}

// While the embedding server stays away (or answers wrongly) every request fails the same
// way: the failure is written once, and closed with its count when a vector comes again.
log::RepeatedWarning& embed_failures() {
  static log::RepeatedWarning failures("mcp");
  return failures;
}

}  // namespace

Result<std::vector<float>> mcp_embed_text(const EmbedEndpoint& ep, const std::string& text) {
  auto v = embed_once(ep, text);
  if (v.ok()) {
    embed_failures().clear();
  } else {
    embed_failures().warn(fmt::format("no embedding, searches go on by their words alone: {}", v.error()));
  }
  return v;
}

// The endpoint is copied per call; a later set_embed_endpoint does not affect a request under way.
Result<std::vector<float>> mcp_embed_text(const std::string& text) { return mcp_embed_text(embed_endpoint(), text); }

Result<std::vector<float>> mcp_embed_document(const std::string& text) {
  // The cut comes first, so the prefix is never shortened and at most 1617 characters are sent.
  return mcp_embed_text("search_document: " + text::cut_chars(text, kDocumentPrefixChars));
}

}  // namespace vorda::mcp
