/*
 * Ties the settings records to their JSON keys and turns setting text into records and back. Each
 * json_record overload holds the field table of one record, and a record nested in another, such
 * as JobPick in ThinkJobs, has a table of its own. The parse functions hand a failed read to the
 * caller as a Result. read_think_jobs_setting goes one step further: it gives usable jobs whatever
 * the stored text holds, and tells a missing choice from an unreadable one.
 */
#include "records/settings.h"

#include "util/text.h"

namespace vorda::records {

const json::Record<JobPick>& json_record(const JobPick*) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ runs that first build once even when several threads arrive together.
  static const json::Record<JobPick> r{"JobPick",
                                       {
                                           json::field("source", &JobPick::source),
                                           json::field("model", &JobPick::model),
                                       }};
  return r;
}

const json::Record<ThinkJobs>& json_record(const ThinkJobs*) {
  static const json::Record<ThinkJobs> r{"ThinkJobs",
                                         {
                                             json::field("organize", &ThinkJobs::organize),
                                             json::field("chat", &ThinkJobs::chat),
                                             json::field("dictation", &ThinkJobs::dictation),
                                             json::field("transcribe", &ThinkJobs::transcribe),
                                         }};
  return r;
}

const json::Record<ThinkRule>& json_record(const ThinkRule*) {
  // A missing key leaves the member's initial value: an object with only "text" reads with an
  // empty id and enabled true.
  static const json::Record<ThinkRule> r{"ThinkRule",
                                         {
                                             json::field("id", &ThinkRule::id, json::defaulted),
                                             json::field("text", &ThinkRule::text, json::defaulted),
                                             json::field("enabled", &ThinkRule::enabled, json::defaulted),
                                         }};
  return r;
}

const json::Record<MicInputSettings>& json_record(const MicInputSettings*) {
  using M = MicInputSettings;
  static const json::Record<M> r{"MicInputSettings",
                                 {
                                     json::field("dictationDeviceId", &M::dictationDeviceId),
                                     json::field("dictationLabel", &M::dictationLabel),
                                     json::field("liveDeviceId", &M::liveDeviceId),
                                     json::field("liveLabel", &M::liveLabel),
                                 }};
  return r;
}

const json::Record<Pair>& json_record(const Pair*) {
  static const json::Record<Pair> r{"Pair",
                                    {
                                        json::field("from", &Pair::from),
                                        json::field("to", &Pair::to),
                                    }};
  return r;
}

const json::Record<DictFile>& json_record(const DictFile*) {
  // With every key optional, an empty object reads as empty lists and shipped_cleared false.
  static const json::Record<DictFile> r{"DictFile",
                                        {
                                            json::field("vocabulary", &DictFile::vocabulary, json::defaulted),
                                            json::field("replacements", &DictFile::replacements, json::defaulted),
                                            json::field("phrases", &DictFile::phrases, json::defaulted),
                                            json::field("shipped_cleared", &DictFile::shipped_cleared, json::defaulted),
                                        }};
  return r;
}

JobSource job_source_kind(std::string_view source) {
  // The match is exact, without trimming or case folding: "Cloud", " local" and "" all end as
  // Unknown.
  if (source == "local") return JobSource::Local;
  if (source == "api") return JobSource::Api;
  if (source == "cloud") return JobSource::Cloud;
  return JobSource::Unknown;
}

ThinkJobs default_think_jobs() {
  const JobPick cloud{"cloud", ""};
  // Filled by position, in the order ThinkJobs declares its members. A job added there but not
  // here would start with an empty source, which job_source_kind takes for Unknown, not Cloud.
  return ThinkJobs{cloud, cloud, cloud, cloud};
}

Result<ThinkJobs> parse_think_jobs_json(std::string_view text) { return json::from_text<ThinkJobs>(text); }

std::string think_jobs_to_json(const ThinkJobs& jobs) { return json::to_text(jobs); }

ThinkJobsSetting read_think_jobs_setting(const std::optional<std::string>& stored) {
  if (!stored) return {default_think_jobs(), false};
  const std::string_view trimmed = text::trim_view(*stored);
  if (trimmed.empty()) return {default_think_jobs(), false};
  auto jobs = parse_think_jobs_json(trimmed);
  // A stored "  " has already returned unmarked above; "{" fails here and gives the defaults with
  // damaged true. A well-formed text with the source "clod" passes unmarked, and job_source_kind
  // later calls it Unknown.
  if (!jobs.ok()) return {default_think_jobs(), true};
  // value() is reached only after ok() has been checked; the move avoids copying the strings.
  return {std::move(jobs).value(), false};
}

Result<std::vector<ThinkRule>> parse_think_rules_json(std::string_view text) {
  return json::from_text<std::vector<ThinkRule>>(text);
}

std::string think_rules_to_json(const std::vector<ThinkRule>& rules) { return json::to_text(rules); }

Result<MicInputSettings> parse_mic_input_settings_json(std::string_view text) {
  return json::from_text<MicInputSettings>(text);
}

std::string mic_input_settings_to_json(const MicInputSettings& settings) { return json::to_text(settings); }

Result<DictFile> parse_dict_file_json(std::string_view text) { return json::from_text<DictFile>(text); }

}  // namespace vorda::records
