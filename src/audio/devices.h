// The microphones and the user's choice among them. The microphones are the sound server's
// sources that are not monitors of a sink: id = the source name, label = its description
// (the id when it has none). The choice is kept in the settings table under
// "mic_input_settings"; only its live label reaches the native capture (the lookback
// microphone opens the microphone by that label).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "platform/pulse.h"
#include "records/settings.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::audio {

struct CaptureDevice {
  std::string id;
  std::string label;
  bool operator==(const CaptureDevice&) const = default;
};
const json::Record<CaptureDevice>& json_record(const CaptureDevice*);

inline constexpr const char* kMicInputSettingsKey = "mic_input_settings";

// The microphones in the server's order; no microphone is an empty list, not an error.
Result<std::vector<CaptureDevice>> list_audio_input_devices();

// The friendly name of a source; none when it is empty.
std::optional<std::string> device_friendly_name(const platform::pulse::Source& source);

// The name of the source to open for the wanted label. Blank: the server's default source,
// without listing. Otherwise the first source whose friendly name equals the label in any
// ASCII case; else the first whose name contains the label or is contained in it; else
// the default source.
Result<std::string> pick_capture_device(platform::pulse::Connection& connection, std::string_view wanted);

// The stored choice; four empty texts when nothing usable is stored (never fails).
records::MicInputSettings get_mic_input_settings(store::Db& db);
Status save_mic_input_settings(store::Db& db, const records::MicInputSettings& settings);
// The command argument: an object with the four keys, or an array of the four texts.
Result<records::MicInputSettings> mic_input_settings_from_value(const nlohmann::json& value);

}  // namespace vorda::audio
