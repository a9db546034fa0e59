/*
 * Holds the table that ties each JSON key of Numbers to its member and says how missing or empty
 * ones are treated.
 */
#include "test_records.h"

namespace jt {
namespace json = vorda::json;

// The unnamed pointer is never read; its type alone selects this overload.
const json::Record<Numbers>& json_record(const Numbers*) {
  using N = Numbers;
  // Static, so the table is built on the first call and the returned reference stays valid.
  // `maybe` has no flags: when absent it is still written, as null.
  static const json::Record<N> r{"Numbers",
                                 {
                                     json::field("i64", &N::i64, json::defaulted),
                                     json::field("i32", &N::i32, json::defaulted),
                                     json::field("u8", &N::u8, json::defaulted),
                                     json::field("u64", &N::u64, json::defaulted),
                                     json::field("f64", &N::f64, json::defaulted),
                                     json::field("maybe", &N::maybe),
                                     json::field("note", &N::note, json::defaulted | json::omit_empty),
                                     json::field("pair", &N::pair, json::defaulted | json::omit_empty),
                                 }};
  return r;
}

}  // namespace jt
