#include "audio/devices.h"

#include <nlohmann/json.hpp>

#include "store/settings.h"
#include "util/text.h"

namespace vorda::audio {

namespace pulse = platform::pulse;

const json::Record<CaptureDevice>& json_record(const CaptureDevice*) {
  static const json::Record<CaptureDevice> r{"CaptureDevice",
                                             {
                                                 json::field("id", &CaptureDevice::id),
                                                 json::field("label", &CaptureDevice::label),
                                             }};
  return r;
}

std::optional<std::string> device_friendly_name(const pulse::Source& source) {
  if (source.description.empty()) return std::nullopt;
  return text::lossy_utf8(source.description);
}

Result<std::vector<CaptureDevice>> list_audio_input_devices() {
  auto connection = pulse::Connection::open("vorda");
  if (!connection.ok()) return err("audio enumerator: " + connection.error());
  auto sources = (*connection)->sources();
  if (!sources.ok()) return err("mic list: " + sources.error());
  std::vector<CaptureDevice> out;
  for (const auto& s : *sources) {
    if (s.monitor) continue;
    if (s.name.empty()) return err("empty device id");
    std::string id = text::lossy_utf8(s.name);
    std::string label = device_friendly_name(s).value_or(id);
    out.push_back({std::move(id), std::move(label)});
  }
  return out;
}

namespace {

Result<std::string> default_microphone(pulse::Connection& connection) {
  auto defaults = connection.defaults();
  if (!defaults.ok()) return err("microphone: " + defaults.error());
  if (defaults->source.empty()) return err(std::string("microphone: ") + "No such entity");
  return defaults->source;
}

}  // namespace

Result<std::string> pick_capture_device(pulse::Connection& connection, std::string_view wanted_label) {
  const std::string_view trimmed = text::trim_view(wanted_label);
  if (trimmed.empty()) return default_microphone(connection);
  auto sources = connection.sources();
  if (!sources.ok()) return err("mic list: " + sources.error());
  const std::string wanted = text::ascii_lower(trimmed);
  std::optional<std::string> candidate;
  for (const auto& s : *sources) {
    if (s.monitor) continue;
    const std::string name = text::ascii_lower(device_friendly_name(s).value_or(""));
    if (name == wanted) return s.name;
    if (!candidate && (name.find(wanted) != std::string::npos || wanted.find(name) != std::string::npos)) {
      candidate = s.name;
    }
  }
  if (candidate) return *candidate;
  return default_microphone(connection);
}

records::MicInputSettings get_mic_input_settings(store::Db& db) {
  auto stored = store::get_setting(db, kMicInputSettingsKey);
  if (!stored.ok() || !*stored) return {};
  auto parsed = records::parse_mic_input_settings_json(**stored);
  if (!parsed.ok()) return {};
  return std::move(parsed).value();
}

Status save_mic_input_settings(store::Db& db, const records::MicInputSettings& settings) {
  return store::set_setting(db, kMicInputSettingsKey, records::mic_input_settings_to_json(settings));
}

Result<records::MicInputSettings> mic_input_settings_from_value(const nlohmann::json& value) {
  return json::from_value<records::MicInputSettings>(value);
}

}  // namespace vorda::audio
