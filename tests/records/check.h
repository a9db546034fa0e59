// Small helpers for the record tests: each read is turned into one line, "ok <written
// JSON>" or "err <message>", so a table of inputs and expected lines covers a record.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace vorda::records::testing {

template <class R>
std::string text_line(std::string_view text) {
  auto r = json::from_text<R>(text);
  return r.ok() ? "ok " + json::to_text(*r) : "err " + r.error();
}

template <class R>
std::string text_list_line(std::string_view text) {
  auto r = json::from_text<std::vector<R>>(text);
  return r.ok() ? "ok " + json::to_text(*r) : "err " + r.error();
}

template <class R>
std::string value_line(std::string_view text) {
  auto r = json::from_value<R>(nlohmann::json::parse(text));
  return r.ok() ? "ok " + json::to_text(*r) : "err " + r.error();
}

template <class R>
std::string value_list_line(std::string_view text) {
  auto r = json::from_value<std::vector<R>>(nlohmann::json::parse(text));
  return r.ok() ? "ok " + json::to_text(*r) : "err " + r.error();
}

struct Case {
  std::string input;
  std::string expected;
};

}  // namespace vorda::records::testing
