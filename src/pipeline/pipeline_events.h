// How the pipeline's workers report to the page, and the error texts they tell apart.
#pragma once

#include <string_view>

namespace vorda::runtime {
class App;
}

namespace vorda::pipeline {

// Sends "pipeline-error" with the short message of friendly_cloud_error when the text is
// a cloud engine's error, else with the text itself. A failed send is ignored.
void emit_pipeline_error(const runtime::App& app, std::string_view error);

// Sends "session-updated" with the session id.
void emit_session_updated(const runtime::App& app, std::string_view session_id);

// The whole error text says the session (or a note it needs) no longer exists:
// "Session not found.", "Note not found." or "Query returned no rows".
bool is_gone_error(std::string_view error);

// The model's answer could not be used ("Organizer JSON unusable", "JSON parse error"):
// only logged, never shown.
bool is_soft_organize_failure(std::string_view error);

}  // namespace vorda::pipeline
