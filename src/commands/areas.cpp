/*
 * Gathers the command table of each area into one vector; the elements are non-owning spans, so
 * the entries themselves stay in storage that each area keeps.
 */
#include "commands/areas.h"

namespace vorda::commands {

std::vector<CommandTable> all_areas() {
  return {
      search_commands(),
      brains_commands(),
      work_orders_commands(),
      export_commands(),
      tasks_commands(),
      recording_commands(),
      settings_commands(),
      notes_commands(),
      dictation_desktop_commands(),
      dictation_polish_commands(),
      dictation_commands(),
      sync_calendar_commands(),
      phone_commands(),
      account_commands(),
  };
}

}  // namespace vorda::commands
