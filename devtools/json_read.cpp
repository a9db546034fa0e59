// vorda-dev json-read READER: reads standard input with one of the JSON readers and prints
// `ok <compact json>` or `err <message>`.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "devtools/devtools.h"
#include "json/json.h"

namespace vorda::dev {
namespace {

// A replacement pair of the listening dictionary, declared here for checking the engine from
// outside until the record model provides its own.
struct Pair {
  std::string from;
  std::string to;
};

const json::Record<Pair>& json_record(const Pair*) {
  static const json::Record<Pair> r{"Pair", {
                                                json::field("from", &Pair::from),
                                                json::field("to", &Pair::to),
                                            }};
  return r;
}

using Reader = std::function<Result<std::string>(const std::string&)>;

template <class T>
Reader reader_of() {
  return [](const std::string& text) -> Result<std::string> {
    auto r = json::from_text<T>(text);
    if (!r) return err(r.error());
    return json::to_text(*r);
  };
}

std::map<std::string, Reader>& readers() {
  static std::map<std::string, Reader> m = {
      {"Pair", reader_of<Pair>()},
      {"Pairs", reader_of<std::vector<Pair>>()},
      {"value", [](const std::string& text) -> Result<std::string> {
         auto r = json::parse(text);
         if (!r) return err(r.error());
         return json::dump(*r);
       }},
      {"strings", reader_of<std::vector<std::string>>()},
      {"i64", reader_of<std::int64_t>()},
      {"i32", reader_of<std::int32_t>()},
      {"u8", reader_of<std::uint8_t>()},
      {"u64", reader_of<std::uint64_t>()},
      {"f64", reader_of<double>()},
  };
  return m;
}

int run(Args args) {
  if (args.size() != 1 || !readers().count(args[0])) {
    std::fprintf(stderr, "usage: vorda-dev json-read READER < text\nreaders:");
    for (const auto& [name, _] : readers()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  auto r = readers()[args[0]](read_stdin());
  if (r) {
    std::printf("ok %s\n", r->c_str());
    return 0;
  }
  std::printf("err %s\n", r.error().c_str());
  return 1;
}

Registration reg{"json-read", "json-read READER  (reads stdin; prints ok <json> or err <message>)", run};

}  // namespace
}  // namespace vorda::dev
