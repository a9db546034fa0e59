// vorda_ask: a question answered by the local chat model from the notes that match it best,
// with those notes as citations; a straight pull from the notes when the model cannot answer.
#include <fmt/format.h>

#include <array>
#include <mutex>

#include "brains/note_retrieval.h"
#include "engines/local_servers.h"
#include "engines/prompt_budget.h"
#include "json/record.h"
#include "mcp/ask.h"
#include "mcp/embed.h"
#include "mcp/port_check.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "net/http_client.h"
#include "organizer/ask_helpers.h"
#include "organizer/ask_notes.h"
#include "organizer/prompt_fit.h"
#include "store/notes.h"
#include "util/text.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

constexpr std::size_t kAskContextNotes = 5;
constexpr std::int32_t kAskAnswerTokens = 500;
constexpr std::size_t kAskQueryEmbedChars = 1600;
constexpr const char* kNoNotesAnswer = "No organized notes yet.";
constexpr const char* kNotesUnreadable =
    "The notes could not be read, so nothing was answered; vorda's log names what could not be read.";
constexpr const char* kStraightPullHint =
    "Straight pull from your notes \u2014 the thinking brain was asleep. Ask again in a few seconds for a fuller "
    "answer.";
// When nothing will ever answer: asking again does not help, setting up an engine does.
constexpr const char* kNoLocalBrain =
    "vorda's local thinking brain is not set up on this computer \u2014 set up an engine in vorda's Settings.";
constexpr const char* kNoLocalBrainHint =
    "Straight pull from your notes \u2014 no thinking brain is set up, so asking again will not help. Set up an "
    "engine in vorda's Settings for fuller answers.";
constexpr std::array<std::string_view, 3> kChatMarkers = {"<|im_end|>", "<|im_start|>", "<|endoftext|>"};

std::mutex chat_endpoint_mu;
ChatEndpoint& current_chat_endpoint() {
  static ChatEndpoint e;
  return e;
}

std::string ask_prompt_for(std::string_view context, std::string_view question) {
  return fmt::format(
      "<|im_start|>system\nYou are vorda. Answer ONLY using the provided notes. If unknown, say you don't have that "
      "in the notes.\nBe concise and practical.\n<|im_end|>\n<|im_start|>user\nNOTES:\n{}\n\nQUESTION: "
      "{}\n<|im_end|>\n<|im_start|>assistant\n",
      context, question);
}

// Whether the endpoint's listener is checked before a request goes to it.
bool port_checked(const ChatEndpoint& ep) { return !ep.server_bin.empty() && ep.port > 0 && ep.port <= 65535; }

// The model's answer text, trimmed, or the failure text F of the request and its reading.
Result<std::string> complete(const ChatEndpoint& ep, const std::string& prompt, std::int32_t n_predict) {
  const bool checked = port_checked(ep);
  if (checked && !port_clear_for_request(ep.host, static_cast<std::uint16_t>(ep.port), ep.server_bin))
    return err("llm server unreachable: " + engines::port_taken_text(static_cast<std::uint16_t>(ep.port)));
  auto failed = [&] {
    if (checked) port_request_failed(static_cast<std::uint16_t>(ep.port));
  };
  json body = {{"cache_prompt", true},
               {"n_predict", n_predict},
               {"prompt", prompt},
               {"stop", kChatMarkers},
               {"temperature", 0.2}};
  net::Request request = net::Request::post_json(fmt::format("http://{}:{}/completion", ep.host, ep.port),
                                                 vorda::json::dump(body));
  request.time_limit = ep.timeout;
  request.max_body_bytes = ep.max_answer_bytes;
  if (ep.api_key) request.headers.push_back({"Authorization", "Bearer " + *ep.api_key});
  auto response = net::send(request);
  if (!response.ok()) {
    failed();
    return err("llm server unreachable: " + response.error());
  }
  if (auto status = net::status_error_with_reason(*response, response->body, request.url)) {
    failed();
    return err("llm server unreachable: " + *status);
  }
  auto answer = vorda::json::parse(response->body);
  if (!answer.ok()) return std::move(answer).take_error();
  const json& a = answer.value();
  auto content = a.is_object() ? a.find("content") : a.end();
  if (!a.is_object() || content == a.end() || !content->is_string()) return err("llm server returned no content");
  std::string text = text::trim(content->get_ref<const std::string&>());
  if (text.empty()) return err("llm server returned no content");
  return text;
}

// What keeps the chat server from ever answering: vorda's bin folder holds no server program
// that the desktop application could start. Unknown (nothing) when the endpoint names no bin.
std::optional<std::string> missing_local_brain(const ChatEndpoint& ep) {
  if (ep.server_bin.empty()) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_regular_file(ep.server_bin / "llama-server", ec)) return std::nullopt;
  return std::string(kNoLocalBrain);
}

}  // namespace

ChatEndpoint chat_endpoint() {
  std::lock_guard lock(chat_endpoint_mu);
  return current_chat_endpoint();
}

void set_chat_endpoint(ChatEndpoint endpoint) {
  std::lock_guard lock(chat_endpoint_mu);
  current_chat_endpoint() = std::move(endpoint);
}

std::string strip_chat_markers(std::string_view text) {
  std::string out(text);
  for (bool removed = true; removed;) {
    removed = false;
    for (std::string_view m : kChatMarkers) {
      for (auto at = out.find(m); at != std::string::npos; at = out.find(m, at)) {
        out.erase(at, m.size());
        removed = true;
      }
    }
  }
  return out;
}

ToolOutcome tool_ask(const McpServer& server, const json& args) {
  if (auto over = over_query_bounds(args, "question", "question")) return std::move(*over);
  auto params = ask_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  const std::string question = text::trim(params->question);
  if (question.empty()) return ToolAnswer::error("question is empty");

  auto embed = [](const std::string& text) {
    return mcp_embed_text("search_query: " + text::cut_chars(text, kAskQueryEmbedChars));
  };
  const brains::RetrievedContext found = brains::retrieve_context_notes(*server.db, question, kAskContextNotes, embed);
  json citations = json::array();
  for (const auto& ref : found.citations) citations.push_back({{"id", ref.id}, {"title", ref.title}});
  if (found.blocks.empty()) {
    // "None" only when the library holds none: notes that are there but could not be read
    // are no answer that there are none.
    auto listed = store::count_listed_notes(*server.db);
    if (!listed.ok()) return ToolAnswer::error(listed.error());
    if (*listed > 0) return ToolAnswer::error(kNotesUnreadable);
    return ToolAnswer::json({{"answer", kNoNotesAnswer}, {"citations", json::array()}});
  }

  // A note or a question that holds a chat-turn marker could otherwise end the user's turn
  // and speak for the system.
  const ChatEndpoint endpoint = chat_endpoint();
  brains::RetrievedContext stripped = found;
  for (auto& block : stripped.blocks) block = strip_chat_markers(block);
  const std::string asked = strip_chat_markers(question);
  // The prompt fits the context the server runs with (the notes shrink first), counted by its
  // own tokenizer; a server that says nothing of its context gets the prompt as built.
  const auto port = static_cast<std::uint16_t>(endpoint.port);
  const std::optional<engines::PromptBudget> budget =
      endpoint.port > 0 && endpoint.port <= 65535
          ? engines::served_prompt_budget(endpoint.host, port, endpoint.api_key, "", [&endpoint, port] {
              return !port_checked(endpoint) || port_clear_for_request(endpoint.host, port, endpoint.server_bin);
            })
          : std::nullopt;
  organizer::AskMaterial material(stripped);
  organizer::Refusals refusals;
  auto answered = organizer::send_fitted(
      budget, kAskAnswerTokens, [&] { return ask_prompt_for(material.context(), asked); }, material.steps(),
      [&endpoint](const std::string& prompt, std::int32_t n_predict) { return complete(endpoint, prompt, n_predict); },
      refusals);
  if (answered.ok()) return ToolAnswer::json({{"answer", *answered}, {"citations", std::move(citations)}});
  if (engines::is_prompt_too_long(answered.error())) return ToolAnswer::error(answered.error());

  const auto pairs = organizer::load_cited_notes(*server.db, found.notes);
  const std::optional<std::string> missing = missing_local_brain(endpoint);
  return ToolAnswer::json({{"answer", organizer::straight_pull_answer(question, pairs, missing)},
                           {"citations", std::move(citations)},
                           {"hint", missing ? kNoLocalBrainHint : kStraightPullHint},
                           {"llm_error", answered.error()}});
}

}  // namespace vorda::mcp
