// Choices the user makes once and the system stores: the engine of each AI job, the
// dictation rules, the chosen microphones, and the listening dictionary's pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "util/result.h"

namespace vorda::records {

struct JobPick {
  std::string source{};  // "local", "api" or "cloud"; any text reads and is kept
  std::string model{};
  bool operator==(const JobPick&) const = default;
};

struct ThinkJobs {
  JobPick organize{};
  JobPick chat{};
  JobPick dictation{};
  JobPick transcribe{};
  bool operator==(const ThinkJobs&) const = default;
};

struct ThinkRule {
  std::string id{};
  std::string text{};
  bool enabled = true;  // a rule read without "enabled" is enabled
  bool operator==(const ThinkRule&) const = default;
};

struct MicInputSettings {
  std::string dictationDeviceId{};
  std::string dictationLabel{};
  std::string liveDeviceId{};
  std::string liveLabel{};
  bool operator==(const MicInputSettings&) const = default;
};

struct Pair {
  std::string from{};
  std::string to{};
  bool operator==(const Pair&) const = default;
};

// The listening dictionary file.
struct DictFile {
  std::vector<std::string> vocabulary{};
  std::vector<Pair> replacements{};
  std::vector<Pair> phrases{};
  bool shipped_cleared = false;
  bool operator==(const DictFile&) const = default;
};

// JSON forms of these records (field tables in the matching .cpp).
const json::Record<JobPick>& json_record(const JobPick*);
const json::Record<ThinkJobs>& json_record(const ThinkJobs*);
const json::Record<ThinkRule>& json_record(const ThinkRule*);
const json::Record<MicInputSettings>& json_record(const MicInputSettings*);
const json::Record<Pair>& json_record(const Pair*);
const json::Record<DictFile>& json_record(const DictFile*);

// ---- the engine of each AI job ----

// What a job's source names. Anything other than the three known words is Unknown: shown
// as "cloud" where the choice is displayed, but never taken for a real choice of the hosted
// service, so a typo never sends text off the machine.
enum class JobSource { Local, Api, Cloud, Unknown };
JobSource job_source_kind(std::string_view source);

// Every job on "cloud" with an empty model: the choice before the user made one.
ThinkJobs default_think_jobs();

Result<ThinkJobs> parse_think_jobs_json(std::string_view text);
std::string think_jobs_to_json(const ThinkJobs& jobs);

// The setting `think_jobs` as read for use: absent or blank gives the default choice; a text
// that does not read gives the default choice too, marked damaged so that the engine choice
// can refuse to send anything out on it.
struct ThinkJobsSetting {
  ThinkJobs jobs{};
  bool damaged = false;
};
ThinkJobsSetting read_think_jobs_setting(const std::optional<std::string>& stored);

// ---- dictation rules, microphones, the listening dictionary ----

Result<std::vector<ThinkRule>> parse_think_rules_json(std::string_view text);
std::string think_rules_to_json(const std::vector<ThinkRule>& rules);

Result<MicInputSettings> parse_mic_input_settings_json(std::string_view text);
std::string mic_input_settings_to_json(const MicInputSettings& settings);

Result<DictFile> parse_dict_file_json(std::string_view text);

}  // namespace vorda::records
