/*
 * Writes one typed dictation to the history store after three checks, each of which ends the call
 * quietly; the blank check comes first, so blank text costs no context lookup.
 */
#include "dictation/history.h"

#include <string>

#include "dictation/context.h"
#include "store/dictation_history.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::dictation {

void record_dictation_history(store::Db& db, std::string_view typed, std::string_view heard, bool continuing) {
  if (text::is_blank(typed)) return;
  DictationContext context = get_dictation_context();
  if (context.sensitive) return;
  if (redact_sensitive(typed).empty()) return;
  auto added = store::add_dictation_history(db, std::string(typed), std::string(heard), context.app, continuing);
  if (!added.ok()) log::get("dictation")->warn("dictation history not recorded: {}", added.error());
}

}  // namespace vorda::dictation
