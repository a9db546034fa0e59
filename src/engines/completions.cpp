/*
 * Sends one prompt to the engine that resolve_job_engine names for a job and returns the whole
 * reply or an error. The one-shot calls and stream_completion branch alike: hosted service,
 * configured endpoint, else the local server. In the streamed paths send_lines reports the head
 * first, whose status then decides whether lines are read as error text or as events; event text
 * goes to both the reply and the sink. The outcome is judged only after the stream ends, so a sink
 * may already hold pieces of an answer that then fails. Local calls check or start the server
 * before they build a request.
 */
#include "engines/completions.h"

#include <fmt/format.h>

#include <optional>

#include "engines/cloud_engines.h"
#include "engines/engine_choice.h"
#include "engines/local_ai.h"
#include "engines/local_servers.h"
#include "json/json.h"
#include "net/http_client.h"
#include "runtime/state.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::engines {
namespace {

using namespace std::chrono_literals;

// Organize and Ask take the same path everywhere below. Only Dictation is tested for: it gets
// shorter limits, a lower local temperature, its own model choice and no server start.
enum class Flavor { Organize, Ask, Dictation };

// Builds the JSON that both the one-shot and the streamed local calls post. The prompt goes in as
// it is, since it already carries its ChatML markers.
std::string local_completion_body(std::string_view prompt, std::int32_t n_predict, double temperature, bool stream) {
  nlohmann::ordered_json body;
  body["prompt"] = std::string(prompt);
  body["n_predict"] = n_predict;
  body["temperature"] = temperature;
  // Lets llama-server reuse the evaluated part of an earlier prompt that starts with the same
  // tokens.
  body["cache_prompt"] = true;
  // The ChatML turn markers end the generation. Without them the model could run on past its own
  // turn and write the next one.
  body["stop"] = {"<|im_end|>", "<|im_start|>", "<|endoftext|>"};
  if (stream) body["stream"] = true;
  return json::dump(body);
}

// A POST to the local chat server's /completion, with the key.
Result<net::Request> local_completion_request(std::string_view prompt, std::int32_t n_predict, double temperature,
                                              bool stream, std::chrono::milliseconds limit) {
  auto key = local_server_key();
  if (!key) return std::move(key).take_error();
  net::Request req = net::Request::post_json(local_server_url(local_server_tuning().chat_port, "/completion"),
                                             local_completion_body(prompt, n_predict, temperature, stream));
  req.bearer(*key);
  req.time_limit = limit;
  req.max_body_bytes = kCloudMaxBodyBytes;
  req.max_line_bytes = kCloudMaxLineBytes;
  return req;
}

// Why llama-server cut an answer short, from the marks of its final answer; none when the
// answer ended by itself. "stop_type" "limit" says generation was stopped at a limit:
// "truncated" with it says the limit was the context, which the prompt and the answer filled
// (the server then stops, or on older builds shifts out the oldest tokens), else it was the
// token budget. "truncated" on an answer that ended by itself is the older servers' mark of
// a prompt cut to fit the context.
std::optional<std::string_view> cut_reason(const nlohmann::json& v) {
  // The one-shot callers pass whatever JSON parsed, so a non-object can arrive here. Below,
  // contains() must stay ahead of each v[...], because reading an absent key of a const object is
  // undefined.
  if (!v.is_object()) return std::nullopt;
  const bool truncated = v.contains("truncated") && v["truncated"].is_boolean() && v["truncated"].get<bool>();
  const bool limit = v.contains("stop_type") && v["stop_type"].is_string() && v["stop_type"] == "limit";
  if (limit) return truncated ? "it filled the context" : "it stopped at the token limit";
  if (truncated) return "its prompt did not fit the context and was truncated";
  return std::nullopt;
}

// Such an answer is still the answer; the log says it was cut, and why. The debug log keeps the
// server's own count of the prompt beside the answer's limit the request gave.
void log_final_marks(const nlohmann::json& v, std::string_view flavor, std::int32_t n_predict) {
  // Only logs: a cut answer still goes back to the caller as a success. Callers may run this
  // before they have checked the shape of the JSON, as non-objects are handled here.
  if (auto why = cut_reason(v)) log::get("llm_server")->warn("{} answer was cut: {}", flavor, *why);
  if (!v.is_object()) return;
  auto read = v.find("tokens_evaluated");
  if (read != v.end() && read->is_number_integer())
    log::get("llm_server")->debug("{} answer: the server read a prompt of {} tokens; the answer could take {}", flavor,
                                  read->get<std::int64_t>(), n_predict);
}

// The dictation path's conditions for the local server: allowed, ours, answering.
Status local_server_warm() {
  // Never starts a server, so a cold one fails the dictation at once instead of making the user
  // wait for a model to load.
  if (!local_ai_allowed()) return err(kNotAllowedText);
  const std::uint16_t port = local_server_tuning().chat_port;
  auto ours = port_held_by_our_server(port);
  // The order matters: a port whose owner can't be told, or isn't ours, ends the test before the
  // health check contacts the listener.
  if (!ours || !*ours || !llama_server_healthy(port)) return err(kNotWarmText);
  return {};
}

// The configured model stands only when dictation's own source is "api". With another source the
// endpoint still serves the job, but with the model fast_cloud_model picks from the same config.
std::string endpoint_model_for_dictation(const CloudEngineConfig& config) {
  if (current_think_jobs().dictation.source == "api") return config.model;
  return fast_cloud_model(config);
}

// Reads "data:" lines: the trimmed rest after the prefix, skipping empty rests and "[DONE]".
template <class F>
bool on_data_line(std::string_view line, F&& handle) {
  // The result means "keep reading", so blank lines, "event:" lines and other fields are passed
  // over without ending the stream. The space after the colon is optional: "data:{}" and "data:
  // {}" both hand over "{}".
  if (line.size() < 5 || line.substr(0, 5) != "data:") return true;
  const std::string rest = text::trim(line.substr(5));
  if (rest.empty() || rest == "[DONE]") return true;
  return handle(rest);
}

// Takes the config by value, so the dictation model can replace the configured one without
// touching the caller's copy. Returns the reply untrimmed, equal to the pieces the sink received
// joined together.
Result<std::string> stream_endpoint(Flavor flavor, CloudEngineConfig config, std::string_view prompt,
                                    std::int32_t n_predict, const TokenSink& sink) {
  if (flavor == Flavor::Dictation) config.model = endpoint_model_for_dictation(config);
  const std::string url = chat_completions_url(config.base_url);
  // The trimmed name is used both for the request body and for choosing the model's options, so
  // stray spaces in the setting can't make the two disagree.
  const std::string model = text::trim(config.model);
  const std::string key = text::trim(config.api_key);
  nlohmann::ordered_json body =
      chat_request_body(model, chatml_to_messages(prompt), model_request_options(model, n_predict, 8000));
  body["stream"] = true;
  net::Request req = net::Request::post_json(url, json::dump(body));
  req.bearer(key);
  req.header("Accept", "text/event-stream");
  req.time_limit = flavor == Flavor::Dictation ? 4s : 180s;
  req.max_body_bytes = kCloudMaxBodyBytes;
  req.max_line_bytes = kCloudMaxLineBytes;

  // Filled in by the callbacks and read after send_lines returns. head_seen separates a peer that
  // never answered from a stream that broke midway.
  long status = 0;
  bool head_seen = false;
  std::string error_body;
  std::string reply;
  auto r = net::send_lines(
      req,
      [&](const net::ResponseHead& head) {
        head_seen = true;
        status = head.status;
        return true;
      },
      [&](std::string_view line) {
        if (status >= 400) {
          error_body.append(line).append("\n");  // whole (the body's cap bounds it): judged before its cut
          return true;
        }
        return on_data_line(line, [&](const std::string& rest) {
          if (auto piece = stream_delta_text(rest)) {
            reply += *piece;
            if (sink) sink(*piece);
          }
          return true;
        });
      });
  if (!r) {
    // A break after a good status drops the partial reply. With an error status the read failure
    // is passed over, and the status is reported below with whatever body arrived.
    if (!head_seen) return err(scrub_cloud_secrets("cloud engine unreachable: " + r.error(), key));
    if (status < 400) return err(scrub_cloud_secrets("stream read failed: " + r.error(), key));
  }
  if (status >= 400) {
    // Takes off the newline added after the last line, so a one-line body is quoted as it came.
    if (!error_body.empty() && error_body.back() == '\n') error_body.pop_back();
    // r may hold a failure here, so its head is read only behind the test of r.
    return err(cloud_http_error(status, error_body, r && r->head.secret_taken_out, key));
  }
  // A good status with no text, or only white space, counts as a failure.
  if (text::is_blank(reply)) return err(kNoContentText);
  return reply;
}

// Streams from the local server. Dictation needs a server that is already running; the other
// flavors start one if needed and may wait up to 600 seconds for the answer.
Result<std::string> stream_local(Flavor flavor, std::string_view prompt, std::int32_t n_predict,
                                 const TokenSink& sink) {
  const bool dictation = flavor == Flavor::Dictation;
  if (dictation) {
    // The check comes before the activity mark, so a refused dictation doesn't count as use of the
    // server.
    if (auto s = local_server_warm(); !s) return std::move(s).take_error();
    touch_llm_activity();
  } else {
    touch_llm_activity();
    if (auto s = ensure_chat_server(); !s) return std::move(s).take_error();
  }
  const std::string failed = dictation ? "fast local completion failed: " : "llm server request failed: ";
  auto req = local_completion_request(prompt, n_predict, dictation ? 0.1 : 0.2, true,
                                      dictation ? local_server_tuning().dictation_time_limit : 600s);
  if (!req) return err(failed + req.error());
  long status = 0;
  bool head_seen = false;
  std::string reply;
  std::string error_body;    // the body of an error status
  std::string stream_error;  // the reason of an error event that ended the stream
  auto r = net::send_lines(
      *req,
      [&](const net::ResponseHead& head) {
        head_seen = true;
        status = head.status;
        return true;
      },
      [&](std::string_view line) {
        if (status >= 400) {
          // The size is tested before the append, so the last line taken may carry the body past
          // 64 KiB; later lines are dropped.
          if (error_body.size() < 64 * 1024) error_body.append(line).append("\n");
          return true;
        }
        return on_data_line(line, [&](const std::string& rest) {
          auto v = json::parse(rest);
          // An event that isn't a JSON object is skipped and the stream goes on.
          if (!v || !v->is_object()) return true;
          // The server ends a stream that failed on its side with an error event, after
          // any number of pieces: the answer is incomplete, and the call fails.
          if (v->contains("error")) {
            // An answer's body is not redacted by the client; the reason is, before its cut.
            stream_error = net::error_reason(req->redact(rest));
            // The text must not stay empty: after the stream, a non-empty stream_error is the only
            // sign that an error event came.
            if (stream_error.empty()) stream_error = "the server ended the stream with an error";
            return false;
          }
          // Content is read before the stop mark, so text carried by the final event still reaches
          // the reply and the sink.
          auto content = v->find("content");
          if (content != v->end() && content->is_string() && !content->get_ref<const std::string&>().empty()) {
            reply += content->get<std::string>();
            if (sink) sink(content->get_ref<const std::string&>());
          }
          auto stop = v->find("stop");
          if (stop != v->end() && stop->is_boolean() && stop->get<bool>()) {
            log_final_marks(*v, dictation ? "a dictation" : "a local", n_predict);
            return false;
          }
          // Marks activity at each event that isn't the last, so a long answer counts as use
          // throughout and not just at its start.
          touch_llm_activity();
          return true;
        });
      });
  // Once a good head has arrived the fault lies in the stream; before that, or with an error
  // status, it is reported as a failed request.
  if (!r) return err((head_seen && status < 400 ? "stream read failed: " : failed) + r.error());
  if (status >= 400) {
    // Only the status was kept from the callback, so a head is rebuilt around it for the shared
    // error text. If that gives none, the bare number is used, such as "503".
    net::ResponseHead head;
    head.status = status;
    return err(failed + net::status_error_with_reason(head, error_body, req->url).value_or(std::to_string(status)));
  }
  if (!stream_error.empty()) {
    log::get("llm_server")->warn("the local answer stream ended with an error after {} bytes: {}", reply.size(),
                                 stream_error);
    return err(failed + stream_error);
  }
  if (!dictation) touch_llm_activity();
  if (text::is_blank(reply))
    return err(dictation ? "fast local completion returned no content" : "llm server returned no content");
  // Dictation keeps its outer white space, so the result matches the pieces sent. Other flavors
  // are trimmed: pieces " Yes" and "\n" return "Yes".
  return dictation ? reply : text::trim(reply);
}

// Picks the engine once and stays with it: a failure is returned, with no second try on another
// engine. An empty sink is allowed; the reply is then only returned.
Result<std::string> stream_completion(Flavor flavor, std::string_view job, std::string_view prompt,
                                      std::int32_t n_predict, const TokenSink& sink) {
  auto target = resolve_job_engine(job);
  if (!target) return std::move(target).take_error();
  if (auto* s = std::get_if<ServiceTarget>(&*target)) {
    // This call returns only a whole reply, so the sink hears nothing until it is complete.
    // Dictation then gets it word by word, the other flavors as one piece.
    auto reply = cloud_think_request(prompt, n_predict, s->job, flavor == Flavor::Dictation ? 4 : 180, s->model);
    if (!reply) return reply;
    if (sink) {
      if (flavor == Flavor::Dictation) {
        for (const std::string& word : split_words_keeping_space(*reply)) sink(word);
      } else {
        sink(*reply);
      }
    }
    return reply;
  }
  if (auto* e = std::get_if<EndpointTarget>(&*target)) return stream_endpoint(flavor, e->config, prompt, n_predict, sink);
  return stream_local(flavor, prompt, n_predict, sink);
}

}  // namespace

// Cuts after each white space character, so the parts joined give the input back. "Hi  you" with
// two spaces gives "Hi ", " " and "you"; empty text gives no parts.
std::vector<std::string> split_words_keeping_space(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    bool ok = true;
    char32_t c = text::decode_char(text, i, ok);
    cur.append(text.substr(start, i - start));
    // Bytes that don't decode are kept in the current word and never end one.
    if (ok && text::is_white_space(c)) {
      out.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is emptied before the next word is
      // gathered.
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Unlike dictation_completion, this may start the local server and then wait up to 600 seconds;
// the two cloud engines get 180.
Result<std::string> blocking_completion(std::string_view prompt, std::int32_t n_predict) {
  auto target = resolve_job_engine("organize");
  if (!target) return std::move(target).take_error();
  if (auto* s = std::get_if<ServiceTarget>(&*target)) return cloud_think_request(prompt, n_predict, s->job, 180, s->model);
  if (auto* e = std::get_if<EndpointTarget>(&*target))
    return cloud_chat_completion(e->config, prompt, n_predict, 180, 8000, true);
  touch_llm_activity();
  if (auto s = ensure_chat_server(); !s) return std::move(s).take_error();
  auto req = local_completion_request(prompt, n_predict, 0.2, false, 600s);
  if (!req) return err("llm server request failed: " + req.error());
  auto r = net::send(*req);
  if (!r) return err("llm server request failed: " + r.error());
  // The status is judged before parsing, so an error page that isn't JSON is reported by its
  // status and not as a bad response.
  if (auto bad = net::status_error_with_reason(*r, r->body, req->url)) return err("llm server request failed: " + *bad);
  auto v = json::parse(r->body);
  if (!v) return err("llm server bad response: " + v.error());
  touch_llm_activity();
  log_final_marks(*v, "a local", n_predict);
  auto content = v->is_object() ? v->find("content") : v->end();
  if (!v->is_object() || content == v->end() || !content->is_string()) return err("llm server returned no content");
  return text::trim(content->get_ref<const std::string&>());
}

// One-shot twin of the dictation stream: 4 seconds for the cloud engines, the tuned limit for the
// local server, and an error if that server isn't ready.
Result<std::string> dictation_completion(std::string_view prompt, std::int32_t n_predict) {
  auto target = resolve_job_engine("dictation");
  if (!target) return std::move(target).take_error();
  if (auto* s = std::get_if<ServiceTarget>(&*target)) return cloud_think_request(prompt, n_predict, s->job, 4, s->model);
  if (auto* e = std::get_if<EndpointTarget>(&*target)) {
    CloudEngineConfig config = e->config;
    config.model = endpoint_model_for_dictation(config);
    return cloud_chat_completion(config, prompt, n_predict, 4, 8000, true);
  }
  if (auto s = local_server_warm(); !s) return std::move(s).take_error();
  touch_llm_activity();
  auto req = local_completion_request(prompt, n_predict, 0.1, false, local_server_tuning().dictation_time_limit);
  if (!req) return err("fast local completion failed: " + req.error());
  auto r = net::send(*req);
  if (!r) return err("fast local completion failed: " + r.error());
  if (auto bad = net::status_error_with_reason(*r, r->body, req->url))
    return err("fast local completion failed: " + *bad);
  auto v = json::parse(r->body);
  if (!v) return err("fast local completion returned bad JSON: " + v.error());
  log_final_marks(*v, "a dictation", n_predict);
  auto content = v->is_object() ? v->find("content") : v->end();
  if (v->is_object() && content != v->end() && content->is_string()) {
    // Text that is blank after trimming falls through to the error below, so a local success is
    // never an empty string.
    std::string t = text::trim(content->get_ref<const std::string&>());
    if (!t.empty()) return t;
  }
  return err("fast local completion returned no content");
}

// The job name picks the engine, while the flavor sets limits and temperature, so the caller can
// route this pass without changing how it runs.
Result<std::string> stream_organize_completion(std::string_view job, std::string_view prompt, std::int32_t n_predict,
                                               const TokenSink& sink) {
  return stream_completion(Flavor::Organize, job, prompt, n_predict, sink);
}

// Fixed to the job "chat", so questions follow that job's engine setting and not the organizer's.
Result<std::string> stream_ask_completion(std::string_view prompt, std::int32_t n_predict, const TokenSink& sink) {
  return stream_completion(Flavor::Ask, "chat", prompt, n_predict, sink);
}

// Wraps the window event in a sink. The app is held by reference, which is enough because the sink
// is used only during this call; each piece is copied because its view may point to text that is
// gone after the callback.
Result<std::string> stream_ask_completion(std::string_view prompt, std::int32_t n_predict, const runtime::App& app) {
  return stream_ask_completion(prompt, n_predict,
                               [&app](std::string_view piece) { app.emit("ask-token", std::string(piece)); });
}

// Zero or a negative n_predict becomes 280 before any engine sees it; 1 and above pass unchanged.
Result<std::string> stream_dictation_completion(std::string_view prompt, std::int32_t n_predict,
                                                const TokenSink& sink) {
  return stream_completion(Flavor::Dictation, "dictation", prompt, n_predict > 0 ? n_predict : 280, sink);
}

}  // namespace vorda::engines
