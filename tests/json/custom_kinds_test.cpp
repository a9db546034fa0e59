// Kinds of a record's own: a string enum, an untagged variant, a count, and pretty output.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.h"
#include "test_records.h"

namespace json = vorda::json;

namespace ck {

// Shows how a record can use kinds of value that the JSON layer does not know by itself. An enum
// gets its codec from a struct of names, and a string-or-object variant gets a hand-written one;
// records then name these types like built-in ones. The reading tests parse a text, write the
// result back and compare, so defaults, dropped keys and error positions show up in a single
// string. The remaining tests cover indented output, ordered values and null standing for a
// default.
enum class Source { Local, Api, Cloud };
// StringCodec builds on these three functions. When parse returns nullopt, the text from variants
// ends the error: "unknown variant `moon`, expected one of `local`, `api`, `cloud`". A new
// enumerator needs a change in each function.
struct SourceNames {
  static std::optional<Source> parse(std::string_view s) {
    if (s == "local") return Source::Local;
    if (s == "api") return Source::Api;
    if (s == "cloud") return Source::Cloud;
    return std::nullopt;
  }
  // The last branch takes any remaining value, so an enumerator added without a branch here would
  // be written as "cloud".
  static std::string_view name(Source s) { return s == Source::Local ? "local" : s == Source::Api ? "api" : "cloud"; }
  static std::string variants() { return "`local`, `api`, `cloud`"; }
};

// A model's action item: either a bare string or an object {text, kind, checklist}.
struct Rich {
  std::string text;
  std::string kind;
  std::vector<std::string> checklist;
};
// Declared ahead of the variant's codec, which reads and writes Rich. The pointer parameter has no
// name and no use but to select the overload for the type.
const json::Record<Rich>& json_record(const Rich*);
using Item = std::variant<std::string, Rich>;

}  // namespace ck

template <>
struct vorda::json::Codec<ck::Source> : vorda::json::StringCodec<ck::Source, ck::SourceNames> {};

template <>
struct vorda::json::Codec<ck::Item> {
  static std::string expected() { return "an action item"; }
  // Tries the string form, then the object form. Rich in array form is refused here by the
  // is_object test. The object is read into a local, so out keeps its old value on failure.
  static bool read(const nlohmann::json& v, ck::Item& out, std::string& err) {
    if (v.is_string()) {
      out = v.get<std::string>();
      return true;
    }
    ck::Rich r;
    if (v.is_object() && Codec<ck::Rich>::read(v, r, err)) {
      out = std::move(r);
      return true;
    }
    // Overwrites whatever the inner read reported: for `{"kind":null}` the caller sees this text
    // and not the complaint about null.
    err = "data did not match any variant of untagged enum ActionItemJson";
    return false;
  }
  // Parses the whole item into a value before choosing a form. An error is therefore placed at the
  // item's end: column 38, the closing brace, for `{"kind":null}` in the test below.
  static bool read(TextReader& r, ck::Item& out) { return read_via_value(r, out); }
  static void write(std::string& out, const ck::Item& v) {
    if (auto* s = std::get_if<std::string>(&v)) return write_string(out, *s);
    Codec<ck::Rich>::write(out, std::get<ck::Rich>(v));
  }
  static nlohmann::json to_value(const ck::Item& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return Codec<ck::Rich>::to_value(std::get<ck::Rich>(v));
  }
};

namespace ck {

const json::Record<Rich>& json_record(const Rich*) {
  // A function-local static is built once, on first use, and lives on, so returning a reference to
  // it is fine.
  static const json::Record<Rich> r{"Rich",
                                    {
                                        json::field("text", &Rich::text, json::defaulted),
                                        json::field("kind", &Rich::kind, json::defaulted),
                                        json::field("checklist", &Rich::checklist, json::defaulted),
                                    }};
  return r;
}

struct Pick {
  Source source = Source::Cloud;
  std::size_t count = 0;
  std::vector<Item> items;
};
const json::Record<Pick>& json_record(const Pick*) {
  static const json::Record<Pick> r{"Pick",
                                    {
                                        json::field("source", &Pick::source),
                                        json::field<json::UsizeCodec>("count", &Pick::count, json::defaulted),
                                        json::field("items", &Pick::items, json::defaulted),
                                    }};
  return r;
}

template <class T>
std::string run(std::string_view text) {
  // Reads and writes back, so one expected string covers both directions.
  auto r = json::from_text<T>(text);
  if (!r) return "err " + r.error();
  return "ok " + json::to_text(*r);
}

TEST(JsonCustomKinds, EnumsVariantsCounts) {
  // The unknown `owner` is dropped whatever its type, and the absent count and kind come back as 0
  // and "".
  EXPECT_EQ(run<Pick>(R"({"source":"api","items":["a",{"text":"b","checklist":["c"],"owner":5}]})"),
            R"(ok {"source":"api","count":0,"items":["a",{"text":"b","kind":"","checklist":["c"]}]})");
  EXPECT_EQ(run<Pick>(R"({"source":"moon"})"),
            "err unknown variant `moon`, expected one of `local`, `api`, `cloud` at line 1 column 16");
  EXPECT_EQ(run<Pick>(R"({"source":"api","items":[5]})"),
            "err data did not match any variant of untagged enum ActionItemJson at line 1 column 26");
  EXPECT_EQ(run<Pick>(R"({"source":"api","items":[{"kind":null}]})"),
            "err data did not match any variant of untagged enum ActionItemJson at line 1 column 38");
  EXPECT_EQ(run<Pick>(R"({"source":"api","count":-1})"), "err invalid value: integer `-1`, expected usize at line 1 column 26");
  // The same record read from a parsed value instead of text.
  auto v = json::from_value<Pick>(nlohmann::json::parse(R"({"source":"local","count":3,"items":[]})"));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->source, Source::Local);
  EXPECT_EQ(v->count, 3u);
}

TEST(JsonCustomKinds, Pretty) {
  jt::ThinkRule rule{"r1", "say \"hi\", {ok}: [x]", false};
  // Brackets and quotes inside a string must not affect the indentation.
  EXPECT_EQ(json::to_pretty_text(std::vector<jt::ThinkRule>{rule}),
            "[\n  {\n    \"id\": \"r1\",\n    \"text\": \"say \\\"hi\\\", {ok}: [x]\",\n    \"enabled\": false\n  }\n]");
  // Empty containers stay on one line, and `a` precedes `b` because nlohmann::json sorts its keys.
  EXPECT_EQ(json::dump_pretty(nlohmann::json::parse(R"({"b":[],"a":{},"c":[1,{"d":null}]})")),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}");
  EXPECT_EQ(json::dump_pretty(nlohmann::json::array()), "[]");
}

}  // namespace ck

namespace ck {
TEST(JsonCustomKinds, OrderedValues) {
  // ordered_json keeps insertion order, so `jsonrpc` stays first and `x` stays before `a`.
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["jsonrpc"] = "2.0";
  o["id"] = 1;
  o["result"] = {{"x", 1e-7}, {"a", 0.00001}};
  // The numbers use this layer's own format; nlohmann's dump would write 1e-07 and 1e-05.
  EXPECT_EQ(json::dump(o), R"({"jsonrpc":"2.0","id":1,"result":{"x":1e-7,"a":0.00001}})");
  EXPECT_EQ(json::dump_pretty(o), "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 1,\n  \"result\": {\n    \"x\": 1e-7,\n    \"a\": 0.00001\n  }\n}");
}
}  // namespace ck

namespace ck {
struct Event {
  std::string id;
  std::vector<std::string> people;
};
// Two rules work together: `defaulted` allows the key to be missing, and NullAsDefault lets a null
// read as an empty list.
const json::Record<Event>& json_record(const Event*) {
  static const json::Record<Event> r{
      "Event",
      {json::field("id", &Event::id),
       json::field<json::NullAsDefault<std::vector<std::string>>>("people", &Event::people, json::defaulted)}};
  return r;
}
TEST(JsonCustomKinds, NullAsDefault) {
  EXPECT_EQ(run<Event>(R"({"id":"e","people":null})"), R"(ok {"id":"e","people":[]})");
  EXPECT_EQ(run<Event>(R"({"id":"e","people":["a"]})"), R"(ok {"id":"e","people":["a"]})");
  // Only null is forgiven. Another wrong type is refused, at the string's closing quote in column
  // 22.
  EXPECT_EQ(run<Event>(R"({"id":"e","people":"a"})"), R"(err invalid type: string "a", expected a sequence at line 1 column 22)");
  auto v = json::from_value<Event>(nlohmann::json::parse(R"({"id":"e","people":null})"));
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->people.empty());
}
}  // namespace ck
