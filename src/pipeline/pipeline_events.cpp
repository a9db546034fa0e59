/*
 * Sends worker outcomes to the page as JSON strings and sorts organize errors by their text alone,
 * so rewording an error at its source changes how the worker treats it.
 */
#include "pipeline/pipeline_events.h"

#include <nlohmann/json.hpp>

#include <string>

#include "engines/cloud_engines.h"
#include "runtime/state.h"

namespace vorda::pipeline {

void emit_pipeline_error(const runtime::App& app, std::string_view error) {
  std::optional<std::string> friendly = engines::friendly_cloud_error(error);
  app.emit("pipeline-error", nlohmann::json(friendly ? *friendly : std::string(error)));
}

void emit_session_updated(const runtime::App& app, std::string_view session_id) {
  app.emit("session-updated", nlohmann::json(std::string(session_id)));
}

bool is_gone_error(std::string_view error) {
  // Compares the whole text: "organize: Session not found." would not match and would count as an
  // ordinary failure.
  return error == "Session not found." || error == "Note not found." || error == "Query returned no rows";
}

bool is_soft_organize_failure(std::string_view error) {
  return error.find("Organizer JSON unusable") != std::string_view::npos ||
         error.find("JSON parse error") != std::string_view::npos;
}

}  // namespace vorda::pipeline
