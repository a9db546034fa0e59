#include "taskstore/row_readers.h"

#include "json/record.h"
#include "util/text.h"

namespace vorda::taskstore {

std::vector<std::string> text_list_column(const store::Row& r, int i) {
  return json::from_text_or<std::vector<std::string>>(r.text(i), {});
}

std::string preview_text(std::string_view text) { return text::cut_chars(text, 140); }

}  // namespace vorda::taskstore
