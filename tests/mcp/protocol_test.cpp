/*
 * Drives the MCP layer from a received line to the bytes sent back: a line is decoded into an
 * IncomingMessage or an RpcError, a method is dispatched through a ToolRouter, and the outcome is
 * encoded as one JSON-RPC line. Where a faster path stands beside a plain one, the tests run both
 * on the same input and require the same result, so a change to one side shows up as a difference.
 * The other tests pin exact bytes, member order and error texts. Dispatch is tried against a small
 * router with stub handlers, so no store is needed.
 */
#include <gtest/gtest.h>

#include <limits>

#include "json/writer.h"
#include "mcp/dispatch.h"
#include "mcp/render.h"
#include "mcp/router.h"
#include "mcp/rpc.h"
#include "mcp/server_info.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

// A well-formed date is echoed unless it sorts after 2025-03-26. "2025-06-18" is greater as text,
// so it is answered with 2025-03-26, while "2024-13-99" is smaller and comes back unchanged.
TEST(McpProtocol, VersionChoiceComparesBytes) {
  EXPECT_EQ(choose_protocol_version("2024-11-05"), "2024-11-05");
  EXPECT_EQ(choose_protocol_version("2025-03-26"), "2025-03-26");
  EXPECT_EQ(choose_protocol_version("2025-06-18"), "2025-03-26");
  EXPECT_EQ(choose_protocol_version("2024-13-99"), "2024-13-99");  // the form is checked, not the date
  // Any text not of the date form is answered with the latest version, never echoed.
  for (const char* other : {"2025", "zzz", "", "1.0", "../../etc", "2024-11-05 ", "2024/11/05", "0000-00-0a"})
    EXPECT_EQ(choose_protocol_version(other), "2025-03-26") << other;
}

TEST(McpProtocol, ServerInfoAndInstructions) {
  // Pins the length in bytes, so an edit to the instructions text that changes its length has to
  // change this number too.
  EXPECT_EQ(kInstructions.size(), 795u);
  ordered_json info = server_info();
  std::vector<std::string> keys;
  // ordered_json keeps members in the order they were inserted, so comparing the keys as a list
  // checks their order as well as their names.
  for (auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo", "instructions"}));
  EXPECT_EQ(info["capabilities"].dump(), R"({"tools":{}})");
  EXPECT_EQ(info["serverInfo"].size(), 2u);
}

TEST(McpProtocol, DecodesMessages) {
  // std::get throws when the variant holds the other alternative, so a line that wrongly gives an
  // RpcError fails here, before the kind is looked at. A method with an id is a request, a method
  // without one a notification, and a result without a method a response.
  auto req = std::get<IncomingMessage>(decode_message(R"({"jsonrpc":"2.0","id":"a","method":"ping"})"));
  EXPECT_EQ(req.kind, IncomingMessage::Kind::Request);
  EXPECT_EQ(req.id, "a");
  auto note = std::get<IncomingMessage>(decode_message(R"({"jsonrpc":"2.0","method":"notifications/x"})"));
  EXPECT_EQ(note.kind, IncomingMessage::Kind::Notification);
  auto resp = std::get<IncomingMessage>(decode_message(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
  EXPECT_EQ(resp.kind, IncomingMessage::Kind::Response);
  // These are valid JSON of the wrong shape: an array, no jsonrpc member, a fractional id, a
  // method that is a number. They decode to a message of kind Invalid and not to an RpcError,
  // which is kept for text that does not parse.
  for (const char* bad : {R"([1])", R"({"id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.5,"method":"x"})",
                          R"({"jsonrpc":"2.0","id":1,"method":7})"}) {
    auto m = std::get<IncomingMessage>(decode_message(bad));
    EXPECT_EQ(m.kind, IncomingMessage::Kind::Invalid) << bad;
  }
  // Here the text itself cannot be read: an object cut short, a byte that is not UTF-8, and 200
  // nested arrays. Nesting too deep is reported with the same code as broken syntax.
  for (std::string bad : {std::string("{"), std::string("{\"jsonrpc\":\"2.0\",\"method\":\"\xff\"}"),
                          std::string(200, '[') + std::string(200, ']')}) {
    auto e = std::get<RpcError>(decode_message(bad));
    EXPECT_EQ(e.code, kParseError);
  }
  // Brackets inside texts do not count as nesting.
  std::string deep_text = R"({"jsonrpc":"2.0","method":"x","params":")" + std::string(500, '[') + "\"}";
  // The 500 brackets are far more than the 200 that failed above, yet they sit inside a string, so
  // the line decodes.
  EXPECT_TRUE(std::holds_alternative<IncomingMessage>(decode_message(deep_text)));
}

// The usual message read directly is the message of the line read whole, and every other
// line still gives what it gave: members in any order or repeated, escapes, ids of each kind,
// nesting at the bound, other members, wrong kinds and broken lines.
TEST(McpProtocol, TheUsualMessageReadDirectlyIsTheWholeReading) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // No expected outcome is written beside a line, since the test only asks that both readers
  // agree. A new line can be added without saying whether it is valid.
  const std::string lines[] = {
      R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"vorda_recent","arguments":{"limit":10}}})",
      R"( { "params" : [1, {"a": null}] , "method":"x","id":"q\"\u00e9","jsonrpc":"2.0" } )",
      R"({"jsonrpc":"2.0","id":1,"method":"a","method":"b","params":1,"params":{"k":[true]}})",
      R"({"jsonrpc":"2.0","id":"a","id":18446744073709551615,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":-0,"method":"ping"})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":12}})",
      R"({"\u006asonrpc":"2.0","id":2,"meth\u006fd":"tools/list"})",
      R"({"jsonrpc":"2.0","id":3,"method":"ping","extra":{"x":1}})",
      R"({"jsonrpc":"2.0","id":3,"result":{}})",
      R"({"jsonrpc":"2.0","id":1e2,"method":"x"})",
      R"({"jsonrpc":"2.0","id":null,"method":"x"})",
      R"({"jsonrpc":"2.0","id":[1],"method":"x"})",
      R"({"jsonrpc":2.0,"id":1,"method":"x"})",
      R"({"jsonrpc":"2.1","id":1,"method":"x"})",
      R"({"jsonrpc":"2.0","id":1,"method":null})",
      R"({"jsonrpc":"2.0","id":1})",
      R"({"id":1,"method":"x"})",
      R"({"jsonrpc":"2.0","id":1,"method":"x"} 1)",
      R"({"jsonrpc":"2.0","id":1,"method":"x",})",
      R"({"jsonrpc":"2.0","id":1,"method":"x")",
      R"({"jsonrpc":"2.0","id":1,"method":"x\q"})",
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}",
      R"({"jsonrpc":"2.0","id":1,"method":"x","params":)" + nested(126) + "}",
      R"({"jsonrpc":"2.0","id":1,"method":"x","params":)" + nested(127) + "}",
      R"({"jsonrpc":"2.0","id":1,"method":"x","params":)" + nested(128) + "}",
      "[]",
      "",
  };
  for (const std::string& line : lines) {
    const auto direct = decode_message(line);
    const auto whole = detail::decode_message_as_value(line);
    // Stops the test on a mismatch, because the std::get calls below would throw if the two
    // readers gave different alternatives.
    ASSERT_EQ(direct.index(), whole.index()) << line;
    if (const auto* e = std::get_if<RpcError>(&whole)) {
      EXPECT_EQ(std::get<RpcError>(direct).code, e->code) << line;
      EXPECT_EQ(std::get<RpcError>(direct).message, e->message) << line;
      continue;
    }
    const auto& a = std::get<IncomingMessage>(direct);
    const auto& b = std::get<IncomingMessage>(whole);
    EXPECT_EQ(a.kind, b.kind) << line;
    // Ids and params are compared as written text, since operator== on json values treats 1 and
    // 1.0 as equal and would hide a number read as another kind.
    EXPECT_EQ(vorda::json::dump(a.id), vorda::json::dump(b.id)) << line;
    EXPECT_EQ(a.method, b.method) << line;
    EXPECT_EQ(vorda::json::dump(a.params), vorda::json::dump(b.params)) << line;
    EXPECT_EQ(a.problem, b.problem) << line;
  }
}

TEST(McpProtocol, EncodesAnswersInMemberOrder) {
  EXPECT_EQ(encode_result(7, ordered_json::object()), R"({"jsonrpc":"2.0","id":7,"result":{}})");
  // An error for a line whose id could not be read carries a null id; the member is still written.
  EXPECT_EQ(encode_error(nullptr, RpcError{kParseError, "Parse error"}),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  // Numbers in the JSON engine's float form, the same as every other text the program writes.
  ordered_json floats = ordered_json::object();
  // These values show the float form: no zero padding in the exponent (1e-7, not 1e-07), a plus
  // sign in 1e+21, a kept ".0" on whole floats, and null for infinity, which JSON cannot express.
  floats["tiny"] = 1e-7;
  floats["big"] = 1e21;
  floats["whole"] = 3.0;
  floats["inf"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(encode_result("x", floats),
            R"({"jsonrpc":"2.0","id":"x","result":{"tiny":1e-7,"big":1e+21,"whole":3.0,"inf":null}})");
  // The envelope is written as text: the same bytes as the envelope object written whole, for
  // ids and messages that need escaping.
  auto whole = [](const ordered_json& id, const char* member, ordered_json value) {
    // Builds the reference the slow way. The insertion order jsonrpc, id, then result or error is
    // the order the encoded line must have.
    ordered_json j = ordered_json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = id;
    j[member] = std::move(value);
    return vorda::json::dump(j);
  };
  for (const ordered_json& id : {ordered_json(nullptr), ordered_json(-3), ordered_json("a\"b\\c\n\u00e9")}) {
    EXPECT_EQ(encode_result(id, floats), whole(id, "result", floats));
    EXPECT_EQ(encode_result(id, tool_result(ToolAnswer::plain_text("line\n\"q\"\x01"))),
              whole(id, "result", tool_result(ToolAnswer::plain_text("line\n\"q\"\x01"))));
    // The message mixes quotes, a tab and an invalid UTF-8 byte, so the hand-written envelope must
    // escape and replace just as the JSON writer does.
    const std::string message = "Invalid params: \"limit\" \t\xff";
    EXPECT_EQ(encode_error(id, RpcError{kInvalidParams, message}),
              whole(id, "error", ordered_json{{"code", kInvalidParams}, {"message", message}}));
  }
}

// An answer goes out in parts whose long text is escaped as it is written: put together they
// are the encoded line, byte for byte, for short and long texts, plain and JSON ones, texts
// with escapes and invalid UTF-8, failed tools and JSON-RPC errors, whatever the pieces.
TEST(McpProtocol, AnswersInPartsAreTheEncodedLine) {
  auto joined = [](const AnswerLine& a, std::size_t piece) {
    // Rebuilds the line as a receiver would see it: head and tail are taken as they are, and only
    // the text between them still has to be escaped.
    std::string out = a.head;
    EXPECT_TRUE(vorda::json::write_string_body(a.text, piece, [&](std::string_view p) {
      EXPECT_LE(p.size(), piece + 6);
      out.append(p);
      return true;
    }));
    return out + a.tail;
  };
  std::string pretty_graph, plain(200000, 'p'), odd;
  for (int i = 0; i < 3000; ++i)
    pretty_graph += "{\n  \"dst\": \"topic::" + std::to_string(i) + "\",\n  \"title\": \"caf\u00e9 \\ \"q\"\"\n},";
  // The explicit length takes exactly six bytes per round: a letter, an invalid byte, a control
  // character, DEL, a slash and a tab. 20000 rounds give 120000 bytes, so small pieces end at many
  // different places within the pattern.
  for (int i = 0; i < 20000; ++i) odd += std::string("a\xff\x01\x7f/\t", 6);
  const ToolAnswer answers[] = {
      ToolAnswer::plain_text("short"),
      ToolAnswer::plain_text(pretty_graph),
      ToolAnswer::plain_text(plain),
      ToolAnswer::plain_text(odd),
      ToolAnswer::json({{"notes", std::vector<std::string>(20000, "a \"note\"")}}),
      ToolAnswer::error(std::string(100000, 'e')),
      ToolAnswer::error("no \"such\" note", {{"hint", "x"}}),
  };
  for (const ToolAnswer& answer : answers) {
    for (const ordered_json& id : {ordered_json(7), ordered_json("x\"y")}) {
      // The reference is the line encoded from the complete result object.
      const std::string line = encode_result(id, tool_result(answer));
      // The server writes a tool's line around its text, never making the result object.
      const AnswerLine parts = encode_tool_answer(id, answer);
      // The text part is used only once the encoded line reaches kStreamedTextBytes. A shorter
      // answer leaves it empty and is carried by head and tail alone.
      EXPECT_EQ(parts.text.empty(), line.size() < kStreamedTextBytes);
      // Size 1 cuts wherever a cut is possible, 7 does not line up with the six-byte pattern
      // above, and 1048576 is larger than any text here, so it can go out whole.
      for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        EXPECT_EQ(joined(parts, piece), line) << line.substr(0, 80);
      }
    }
  }
  // A JSON-RPC error is not split, however long its message: even with 100000 bytes the head holds
  // the complete line.
  const AnswerLine error = encode_answer(3, RpcError{kInvalidParams, std::string(100000, 'm')});
  EXPECT_EQ(error.head, encode_error(3, RpcError{kInvalidParams, std::string(100000, 'm')}));
  EXPECT_TRUE(error.text.empty() && error.tail.empty());
}

// A long line decoded while its bytes are let go of says what the whole line says, and fails
// where it fails; its long strings are whole.
TEST(McpProtocol, ALongLineLetGoOfAsItIsReadDecodesAsTheWholeLine) {
  const std::string big(3'000'000, 'q');
  // The first line has members after the long string, the second a two-byte character between two
  // long runs, and the third an array that is never closed, so its failure shows only after the
  // 3000000 letters have been read.
  const std::string lines[] = {
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"vorda_search","arguments":{"query":")" + big +
          R"(","limit":3}}})",
      R"({"jsonrpc":"2.0","id":"a","method":"x","params":{"t":")" + big + "ÿ" + big + R"("}})",
      R"({"jsonrpc":"2.0","id":5,"method":"x","params":[")" + big + R"("})",
  };
  for (const std::string& line : lines) {
    const auto whole = decode_message(line);
    // The consuming decoder gets its own copy, since the original is still the source of the
    // expected reading. The copy is not looked at again after the call.
    std::string consumed = line;
    const auto got = decode_message_consuming(consumed);
    ASSERT_EQ(got.index(), whole.index());
    if (auto* e = std::get_if<RpcError>(&whole)) {
      EXPECT_EQ(std::get<RpcError>(got).message, e->message);
      continue;
    }
    const auto& w = std::get<IncomingMessage>(whole);
    const auto& g = std::get<IncomingMessage>(got);
    EXPECT_EQ(g.id, w.id);
    EXPECT_EQ(g.method, w.method);
    // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would print both values,
    // megabytes of text each.
    EXPECT_TRUE(g.params == w.params);
  }
}

TEST(McpProtocol, RendersPrettyJsonWithSortedKeys) {
  // json keeps its members in a sorted map, so the order of the assignments below does not matter:
  // "saved" is set first and still comes out after "nan".
  json v = json::object();
  v["saved"] = true;
  v["id"] = "n::1";
  v["empty"] = json::object();
  v["list"] = json::array();
  v["f"] = 1.0;
  v["g"] = 0.1;
  v["nan"] = std::nan("");
  v["t"] = "é\"\\\n\x01";
  EXPECT_EQ(render_tool_json(v),
            "{\n  \"empty\": {},\n  \"f\": 1.0,\n  \"g\": 0.1,\n  \"id\": \"n::1\",\n  \"list\": [],\n  \"nan\": null,\n"
            "  \"saved\": true,\n  \"t\": \"é\\\"\\\\\\n\\u0001\"\n}");
  EXPECT_EQ(render_tool_json(json{{"a", {1, 2}}}), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
  // The single invalid byte is replaced by U+FFFD, which takes three bytes in UTF-8: EF BF BD.
  EXPECT_EQ(render_tool_json(json("bad \xff utf8")), "\"bad \xEF\xBF\xBD utf8\"");
  EXPECT_EQ(render_tool_json(json{{"small", 2.5e-6}, {"tiny", 1e-7}}), "{\n  \"small\": 2.5e-6,\n  \"tiny\": 1e-7\n}");
}

// Registers three tools with their real catalog definitions but stub handlers, which between them
// give each kind of outcome: JSON, plain text, a failed tool and a parameter error. They are added
// out of name order so that the listing test can tell sorting from insertion order.
ToolRouter test_router() {
  ToolRouter router;
  for (const char* name : {"vorda_recent", "vorda_projects", "vorda_search"}) {
    // Each name must exist in the catalog, because the entry is dereferenced to build the
    // definition.
    const CatalogEntry* e = find_catalog_entry(name);
    // The handler captures the pointer, not a copy of the text. This holds after the loop because
    // the names are string literals, which live as long as the program.
    router.add(definition_of(*e), [name](const json& args) -> ToolOutcome {
      if (std::string(name) == "vorda_recent") {
        auto p = recent_params_from_args(args);
        if (!p.ok()) return params_error(p.error());
        // A missing limit is answered as null, which lets a test tell "not given" from any number.
        return ToolAnswer::json({{"limit", p->limit ? json(*p->limit) : json(nullptr)}});
      }
      if (std::string(name) == "vorda_search") return ToolAnswer::error("no such brain", {{"hint", "x"}});
      return ToolAnswer::plain_text("plain text");
    });
  }
  return router;
}

TEST(McpProtocol, CatalogHasEveryToolWithItsKind) {
  const auto& catalog = tool_catalog();
  ASSERT_EQ(catalog.size(), 26u);
  int read = 0, write = 0;
  for (const auto& e : catalog) {
    // rfind with position 0 can match only at the start, so this is a prefix test; the bool adds 0
    // or 1 to the count.
    read += e.description.rfind("Read-only.", 0) == 0;
    write += e.description.rfind("WRITE tool", 0) == 0;
    // The instructions name every tool except the audio one.
    bool named = kInstructions.find(std::string(e.name) + ",") != std::string_view::npos ||
                 kInstructions.find(std::string(e.name) + ".") != std::string_view::npos;
    // The comma or full stop required after the name keeps it from matching as the beginning of a
    // longer tool name.
    EXPECT_EQ(named, e.name != "vorda_get_audio")
        << e.name;
  }
  // 13 and 13 make up the 26 entries, and no text can start with both prefixes, so every tool
  // declares itself as one or the other.
  EXPECT_EQ(read, 13);
  EXPECT_EQ(write, 13);
  EXPECT_EQ(definition_of(*find_catalog_entry("vorda_task_pack")).input_schema,
            definition_of(*find_catalog_entry("vorda_draft_action_prompt")).input_schema);
  EXPECT_EQ(definition_of(*find_catalog_entry("vorda_brains")).to_json().dump(),
            R"({"name":"vorda_brains","description":"Read-only. List the user's connected brains: the built-in \"notes\" brain plus any repo brains, with id, name, kind, status (ready/indexing/error), and node_count.","inputSchema":{"properties":{},"type":"object"}})");
}

TEST(McpProtocol, DispatchesTheMethodTable) {
  ToolRouter router = test_router();
  // Returns the dumped result, or an empty string after recording a failure, so a wrong
  // alternative does not throw and the remaining checks still run.
  auto result = [&](const char* method, json params = nullptr) {
    auto a = dispatch_mcp_request(router, method, params);
    EXPECT_TRUE(std::holds_alternative<ordered_json>(a))
        << method << ": " << (std::holds_alternative<RpcError>(a) ? std::get<RpcError>(a).message : "");
    return std::holds_alternative<ordered_json>(a) ? std::get<ordered_json>(a).dump() : std::string();
  };
  auto error = [&](const char* method, json params = nullptr) {
    auto a = dispatch_mcp_request(router, method, params);
    EXPECT_TRUE(std::holds_alternative<RpcError>(a)) << method;
    return std::holds_alternative<RpcError>(a) ? std::get<RpcError>(a) : RpcError{};
  };
  EXPECT_EQ(result("ping"), "{}");
  EXPECT_EQ(result("prompts/list"), R"({"prompts":[]})");
  EXPECT_EQ(result("resources/list"), R"({"resources":[]})");
  EXPECT_EQ(result("resources/templates/list"), R"({"resourceTemplates":[]})");
  EXPECT_EQ(result("completion/complete"), R"({"completion":{"values":[]}})");
  // Dispatch answers with 2025-03-26 although 2024-11-05 was asked for, a version
  // choose_protocol_version would have echoed.
  EXPECT_NE(result("initialize", {{"protocolVersion", "2024-11-05"}}).find(R"("protocolVersion":"2025-03-26")"),
            std::string::npos);
  // The last name differs from a served method only in case and a trailing space: methods are
  // matched exactly, and the error message is the method name as received.
  for (const char* m : {"prompts/get", "resources/read", "resources/subscribe", "resources/unsubscribe",
                        "logging/setLevel", "tasks/get", "tasks/list", "tasks/result", "tasks/cancel", "Tools/List "}) {
    RpcError e = error(m);
    EXPECT_EQ(e.code, kMethodNotFound);
    EXPECT_EQ(e.message, m);
  }
  std::string list = result("tools/list", {{"cursor", "abc"}});
  // The prefix "name":" is 8 characters long, so this says that the first mention of the tool is
  // its own name member. The checks below then compare the places of the tools themselves.
  EXPECT_EQ(list.find("vorda_projects"), list.find("\"name\":\"vorda_projects\"") + 8);
  EXPECT_LT(list.find("vorda_projects"), list.find("vorda_recent"));
  EXPECT_LT(list.find("vorda_recent"), list.find("vorda_search"));
  // The cursor is accepted but the list comes as a single page, so no further cursor is offered.
  EXPECT_EQ(list.find("nextCursor"), std::string::npos);

  // The text member holds pretty JSON as a string; the \n and \" in this raw literal are the
  // escapes as they stand on the wire.
  EXPECT_EQ(result("tools/call", {{"name", "vorda_recent"}, {"arguments", {{"limit", 3}}}}),
            R"({"content":[{"type":"text","text":"{\n  \"limit\": 3\n}"}],"isError":false})");
  EXPECT_EQ(result("tools/call", {{"name", "vorda_recent"}}),
            R"({"content":[{"type":"text","text":"{\n  \"limit\": null\n}"}],"isError":false})");
  EXPECT_EQ(result("tools/call", {{"name", "vorda_projects"}, {"arguments", {{"x", 1}}}}),
            R"({"content":[{"type":"text","text":"plain text"}],"isError":false})");
  // A tool that fails is still a JSON-RPC result, marked by isError, and its extra members stand
  // beside "error" in the text.
  EXPECT_EQ(result("tools/call", {{"name", "vorda_search"}}),
            R"({"content":[{"type":"text","text":"{\n  \"error\": \"no such brain\",\n  \"hint\": \"x\"\n}"}],"isError":true})");

  // 10.0 is refused although it is a whole number, because the limit must be written as an
  // integer.
  RpcError e = error("tools/call", {{"name", "vorda_recent"}, {"arguments", {{"limit", 10.0}}}});
  EXPECT_EQ(e.code, kInvalidParams);
  EXPECT_EQ(e.message, "failed to deserialize parameters: invalid type: floating point `10.0`, expected usize");
  for (const char* name : {"vorda_nothing", "VORDA_RECENT", "vorda_recent "}) {
    e = error("tools/call", {{"name", name}});
    EXPECT_EQ(e.code, kInvalidParams);
    EXPECT_EQ(e.message, "tool not found");
  }
  e = error("tools/call", {{"name", "vorda_search"}, {"task", json::object()}});
  EXPECT_EQ(e.code, kInvalidParams);
  EXPECT_EQ(e.message, "Tool does not support task-based invocation");
  // With a task member an unknown tool gives an internal error, not "tool not found", while a
  // known tool is told that it does not support tasks. A null task, tried next, counts as none.
  e = error("tools/call", {{"name", "vorda_nothing"}, {"task", json::object()}});
  EXPECT_EQ(e.code, kInternalError);
  EXPECT_EQ(e.message, "Task processing not implemented");
  EXPECT_EQ(result("tools/call", {{"name", "vorda_projects"}, {"task", nullptr}}).find("plain text") != std::string::npos,
            true);
  EXPECT_EQ(error("tools/call", {{"name", "vorda_recent"}, {"arguments", "x"}}).code, kInvalidParams);
  EXPECT_EQ(error("tools/call", json::object()).code, kInvalidParams);
}

}  // namespace
}  // namespace vorda::mcp
