// A command's argument record read in one go gives the same values and the same failure
// texts as the Call readers, one argument at a time in the same order, give for the same
// input; `run` reads the state before the record and runs the handler only when both read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/call.h"
#include "json/record.h"

namespace vorda::commands {
namespace {

using nlohmann::json;

// A record inside a record, read both as a single argument and as the element of a list.
struct Turn {
  std::string role;
  std::string text;
};
// The parameter has no name because only its type matters: it selects this overload for Turn. The
// record is built on the first call and lives until the program ends, so returning a reference is
// fine.
const vorda::json::Record<Turn>& json_record(const Turn*) {
  static const vorda::json::Record<Turn> r{"Turn", {
                                                        vorda::json::field("role", &Turn::role),
                                                        vorda::json::field("text", &Turn::text),
                                                    }};
  return r;
}

// Every kind a command reads, in a declared order.
struct Every {
  std::string text;
  bool flag = false;
  std::int64_t i64 = 0;
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> names;
  Turn turn;
  std::optional<std::string> opt_text;
  std::optional<std::int32_t> opt_i32;
  std::optional<bool> opt_flag;
  std::optional<std::vector<Turn>> history;
  std::optional<std::vector<std::uint8_t>> opt_bytes;
};
// The order of the fields has to match read_one_by_one, because the first faulty field in this
// order decides the error text. The keys are the names used in the JSON, so the member bytes is
// read from "wavBytes".
const vorda::json::Record<Every>& json_record(const Every*) {
  static const vorda::json::Record<Every> r{"Every", {
                                                         vorda::json::field("text", &Every::text),
                                                         vorda::json::field("flag", &Every::flag),
                                                         vorda::json::field("i64", &Every::i64),
                                                         vorda::json::field("i32", &Every::i32),
                                                         vorda::json::field("u32", &Every::u32),
                                                         vorda::json::field("wavBytes", &Every::bytes),
                                                         vorda::json::field("names", &Every::names),
                                                         vorda::json::field("turn", &Every::turn),
                                                         vorda::json::field("optText", &Every::opt_text),
                                                         vorda::json::field("optI32", &Every::opt_i32),
                                                         vorda::json::field("optFlag", &Every::opt_flag),
                                                         vorda::json::field("history", &Every::history),
                                                         vorda::json::field("optBytes", &Every::opt_bytes),
                                                     }};
  return r;
}

// The same arguments read the old way, one reader per argument, stopping at the first failure.
Result<Every> read_one_by_one(const Call& c) {
  Every e;
  auto text = c.text("text");
  if (!text) return std::move(text).take_error();
  auto flag = c.flag("flag");
  if (!flag) return std::move(flag).take_error();
  auto i64 = c.i64("i64");
  if (!i64) return std::move(i64).take_error();
  auto i32 = c.i32("i32");
  if (!i32) return std::move(i32).take_error();
  auto u32 = c.u32("u32");
  if (!u32) return std::move(u32).take_error();
  auto bytes = c.bytes("wavBytes");
  if (!bytes) return std::move(bytes).take_error();
  // Types without a named reader go through arg or opt_arg, with the type spelled out.
  auto names = c.arg<std::vector<std::string>>("names");
  if (!names) return std::move(names).take_error();
  auto turn = c.arg<Turn>("turn");
  if (!turn) return std::move(turn).take_error();
  auto opt_text = c.opt_text("optText");
  if (!opt_text) return std::move(opt_text).take_error();
  auto opt_i32 = c.opt_i32("optI32");
  if (!opt_i32) return std::move(opt_i32).take_error();
  auto opt_flag = c.opt_flag("optFlag");
  if (!opt_flag) return std::move(opt_flag).take_error();
  auto history = c.opt_arg<std::vector<Turn>>("history");
  if (!history) return std::move(history).take_error();
  auto opt_bytes = c.opt_bytes("optBytes");
  if (!opt_bytes) return std::move(opt_bytes).take_error();
  // Filled by position, so the values must stand in the order in which Every declares its members.
  // A new member needs a reader above, a place here, a field in the record and an entry in
  // outcome; without the last, a difference in it would go unseen.
  e = {*text, *flag, *i64, *i32, *u32, *bytes, *names, *turn, *opt_text, *opt_i32, *opt_flag, *history, *opt_bytes};
  return e;
}

// The complete arguments that the cases change one or two keys at a time. i64 is -(2^53 + 1),
// which a double can't hold exactly, so a detour through double would alter it. u32 is 4000000000,
// above the int32 maximum of 2147483647. The second history entry is the array ["assistant","b"],
// a Turn given by position instead of by key.
const json kValid = {
    {"text", "hello"},
    {"flag", true},
    {"i64", -9007199254740993LL},
    {"i32", -5},
    {"u32", 4000000000u},
    {"wavBytes", {82, 73, 70, 70}},
    {"names", {"Ada", "Linus"}},
    {"turn", {{"role", "user"}, {"text", "hi"}}},
    {"optText", "maybe"},
    {"optI32", 7},
    {"optFlag", false},
    {"history", {{{"role", "user"}, {"text", "a"}}, {"assistant", "b"}}},
    {"optBytes", {0, 255}},
};

// Values of every JSON kind and the edges of the number kinds, put in place of one argument.
const std::vector<json> kOddValues = {
    nullptr,
    "x",
    "",
    true,
    0,
    -1,
    255,
    256,
    2147483648LL,
    4294967296LL,
    -2147483649LL,
    json(18446744073709551615ull),
    1.5,
    2.0,
    json::array(),
    json::array({1, "a"}),
    json::array({"only role"}),
    json::array({"r", "t", "extra"}),
    json::object(),
    json{{"role", "user"}},
    json{{"role", 1}, {"text", "t"}},
    json::array({json{{"role", "r"}, {"text", 2}}}),
};

// Turns a result into one string, so two reads can be compared whole, be it values or failure
// text. The prefixes keep a success from ever matching a failure. Each member of Every is in the
// text.
std::string outcome(const Result<Every>& r) {
  return r.ok() ? "ok " + json{{"text", r->text},
                               {"flag", r->flag},
                               {"i64", r->i64},
                               {"i32", r->i32},
                               {"u32", r->u32},
                               {"bytes", r->bytes},
                               {"names", r->names},
                               {"turn", vorda::json::to_value(r->turn)},
                               {"optText", vorda::json::to_value(r->opt_text)},
                               {"optI32", vorda::json::to_value(r->opt_i32)},
                               {"optFlag", vorda::json::to_value(r->opt_flag)},
                               {"history", vorda::json::to_value(r->history)},
                               {"optBytes", vorda::json::to_value(r->opt_bytes)}}
                                  .dump()
                : "error " + r.error();
}

void expect_same(const Payload& args, const std::string& label) {
  // The app is null because reading arguments, unlike reading the state, is expected to do without
  // it.
  Call call(nullptr, "take_every", args);
  // Both reads share one Call, and C++ does not fix which of them runs first, so neither may use
  // up the payload. The readers' outcome is the expected one, whatever it is.
  EXPECT_EQ(outcome(call.read<Every>()), outcome(read_one_by_one(call))) << label;
}

TEST(CallArgs, EachArgumentReplacedByEachKindReadsAsTheReadersReadIt) {
  // 13 keys, each left out once and then replaced by each of the 22 odd values, make 13 * 23 = 299
  // comparisons.
  for (const auto& item : kValid.items()) {
    const std::string key = item.key();
    json absent = kValid;
    absent.erase(key);
    expect_same(absent, "without " + key);
    // The numbers sit at the borders of the types: 256 is one past a byte, 2147483648 one past the
    // int32 maximum, -2147483649 one below its minimum, and 4294967296 one past the uint32
    // maximum. The largest uint64 does not fit an int64.
    for (const json& odd : kOddValues) {
      json changed = kValid;
      changed[key] = odd;
      expect_same(changed, key + " = " + odd.dump());
    }
  }
}

TEST(CallArgs, TheFirstDeclaredFaultWinsWhenSeveralArgumentsAreWrong) {
  const std::vector<std::string> keys = {"text", "flag", "i64", "wavBytes", "turn", "optText", "history"};
  // Each pair is tried both ways round, 7 * 6 = 42 cases, so the wrong argument is declared
  // sometimes before and sometimes after the absent one. With turn wrong and flag absent, for
  // example, flag is declared first and its failure is the one to report.
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      if (a == b) continue;
      json both = kValid;
      // For text and optText this string is a valid value, so in those pairs only the absent key
      // can be at fault.
      both[a] = "wrong";
      both.erase(b);
      expect_same(both, a + " wrong, " + b + " absent");
    }
  }
}

TEST(CallArgs, ArgumentsThatAreNoObjectFailAsTheReadersFail) {
  // None of these payloads has a key to find, so both ways of reading should stop at text, the
  // first argument, with the same words.
  const std::vector<std::pair<Payload, std::string>> cases = {
      {Bytes{{1, 2, 3}}, "bytes payload"},
      {Bytes{}, "empty bytes payload"},
      {json(nullptr), "null"},
      {json::array({"hello", true}), "array"},
      {json("hello"), "string"},
      {json(3), "number"},
      {json::object(), "empty object"},
  };
  for (const auto& [args, label] : cases) expect_same(args, label);
}

// Records of optional arguments only: an absent key and null are no value; a bytes payload
// still fails on the first of them.
struct Maybe {
  std::optional<std::string> heard;
  std::optional<std::uint32_t> pid;
  // Kept when the key is absent or null, because the record marks the field as defaulted.
  std::string mode = "mine";
};
// Without the defaulted mark, mode would be a required argument, as it is not a std::optional. The
// order heard, pid, mode decides which failure is reported.
const vorda::json::Record<Maybe>& json_record(const Maybe*) {
  static const vorda::json::Record<Maybe> r{"Maybe", {
                                                          vorda::json::field("heard", &Maybe::heard),
                                                          vorda::json::field("pid", &Maybe::pid),
                                                          vorda::json::field("mode", &Maybe::mode,
                                                                             vorda::json::defaulted),
                                                      }};
  return r;
}

TEST(CallArgs, OptionalAndDefaultedArgumentsTakeAbsenceAndNullAsNoValue) {
  struct Case {
    Payload args;
    std::string want;  // "heard|pid|mode" or the failure
  };
  // An array counts as having no values here, while a bytes payload is a failure. Where mode and
  // heard are both wrong, the text names heard, since the order of the record decides and not the
  // order in which the arguments are written.
  const std::vector<Case> cases = {
      {json::object(), "-|-|mine"},
      {json(nullptr), "-|-|mine"},
      {json::array({"x"}), "-|-|mine"},
      {json{{"heard", nullptr}, {"pid", nullptr}, {"mode", nullptr}}, "-|-|mine"},
      {json{{"heard", "hi"}, {"pid", 12}, {"mode", "team"}}, "hi|12|team"},
      {json{{"pid", -1}},
       "invalid args `pid` for command `maybe`: invalid value: integer `-1`, expected u32"},
      {json{{"mode", 3}, {"heard", false}},
       "invalid args `heard` for command `maybe`: invalid type: boolean `false`, expected a string"},
      {json{{"mode", 3}}, "invalid args `mode` for command `maybe`: invalid type: integer `3`, expected a string"},
      {Bytes{{1}},
       "invalid args `heard` for command `maybe`: command maybe expected a value for key heard but the IPC call used "
       "a bytes payload"},
  };
  for (const Case& c : cases) {
    Call call(nullptr, "maybe", c.args);
    auto r = call.read<Maybe>();
    // Joins the three values with bars and writes an absent one as "-", so
    // {"heard":"hi","pid":12,"mode":"team"} gives "hi|12|team".
    std::string got = r.ok() ? r->heard.value_or("-") + "|" + (r->pid ? std::to_string(*r->pid) : "-") + "|" + r->mode
                             : r.error();
    EXPECT_EQ(got, c.want);
    // The old readers agree wherever they can say it (they know no defaulted argument).
    auto heard = call.opt_text("heard");
    // The readers are asked in the record's order, and pid only if heard was read, so the first
    // failure found here must be the one the record gave. When both succeed there is nothing to
    // compare.
    if (!heard) {
      EXPECT_EQ(got, heard.error());
    } else if (auto pid = call.opt_u32("pid"); !pid) {
      EXPECT_EQ(got, pid.error());
    }
  }
}

// ---- the entry: state first, then the record, then the handler ----

struct PinArgs {
  std::string id;
  bool pinned = false;
};
const vorda::json::Record<PinArgs>& json_record(const PinArgs*) {
  static const vorda::json::Record<PinArgs> r{"PinArgs", {
                                                              vorda::json::field("id", &PinArgs::id),
                                                              vorda::json::field("pinned", &PinArgs::pinned),
                                                          }};
  return r;
}

// Each handler below raises this and each case resets it, so it shows whether run reached the
// handler. It is a global because the handlers are plain functions named as template arguments and
// can't capture anything.
int handler_runs = 0;

// This handler and the three after it cover the shapes run accepts: state and record, record
// alone, state alone, and a record that may be changed.
Answer pin_with_state(Call&, runtime::AppState&, const PinArgs& args) {
  ++handler_runs;
  return Answer::text(args.id + (args.pinned ? " pinned" : " unpinned"));
}
Answer pin_alone(Call&, const PinArgs& args) {
  ++handler_runs;
  return Answer::flag(args.pinned);
}
Answer state_only(Call&, runtime::AppState&) {
  ++handler_runs;
  return Answer::null();
}
// Takes the record by non-const reference and moves the id out of it, so run has to pass a record
// the handler may change.
Answer pin_moving(Call&, PinArgs& args) {
  ++handler_runs;
  std::string id = std::move(args.id);
  return Answer::text(id);
}

constexpr const char* kNoState =
    "state not managed for field `state` on command `set_note_pinned`. You must call `.manage()` before using this "
    "command";

TEST(CallArgs, RunReadsTheStateThenTheRecordAndOnlyThenRunsTheHandler) {
  // One app that holds an AppState and one that does not, so the same handler can be tried with
  // and without it.
  auto managed = runtime::App::create(nullptr);
  managed->manage(std::make_shared<runtime::AppState>());
  auto bare = runtime::App::create(nullptr);

  struct Case {
    bool with_state;
    // run<handler> is a plain function from Call& to Answer whatever the handler's own parameters
    // are, so all of them fit this one pointer type.
    Answer (*entry)(Call&);
    Payload args;
    std::string want;  // the answer's JSON text
    int runs;
  };
  const json good = {{"id", "n1"}, {"pinned", true}};
  // Wrong twice: id is absent and pinned is a string. The expected text names id, which the record
  // declares first.
  const json bad = {{"pinned", "yes"}};
  // Expected answers are JSON text, so the message goes through dump() to gain its quotes and
  // escapes.
  const std::string bad_text =
      json("invalid args `id` for command `set_note_pinned`: command set_note_pinned missing required key id").dump();
  // The third case settles the order: state missing and arguments bad, and the state's failure is
  // expected. pin_alone asks for no state and so works in the bare app. state_only reads no
  // record, so even a bytes payload does not stop it.
  const std::vector<Case> cases = {
      {true, run<pin_with_state>, good, R"("n1 pinned")", 1},
      {true, run<pin_with_state>, bad, bad_text, 0},
      {false, run<pin_with_state>, bad, json(kNoState).dump(), 0},
      {false, run<pin_with_state>, good, json(kNoState).dump(), 0},
      {false, run<pin_alone>, good, "true", 1},
      {false, run<pin_alone>, bad, bad_text, 0},
      {false, run<pin_moving>, good, R"("n1")", 1},
      {true, run<state_only>, Bytes{{1}}, "null", 1},
      {false, run<state_only>, good, json(kNoState).dump(), 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Reset for each case, since the expected count is for one call alone.
    handler_runs = 0;
    Call call(c.with_state ? managed : bare, "set_note_pinned", c.args);
    EXPECT_EQ(c.entry(call).to_json(), c.want) << "case " << i;
    EXPECT_EQ(handler_runs, c.runs) << "case " << i;
  }
}

}  // namespace
}  // namespace vorda::commands
