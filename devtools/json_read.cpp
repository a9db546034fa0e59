// vorda-dev json-read READER: reads standard input with one of the JSON readers and prints
// `ok <compact json>` or `err <message>`. Every record is offered by its record name
// (ActionItem, NoteDetail, ThinkJobs ...), a list of them as "Name[]"; besides: "value"
// (any JSON value), "strings" and the number types.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "devtools/devtools.h"
#include "json/json.h"
#include "organizer/organize_progress.h"
#include "records/action_item.h"
#include "records/calendar_event.h"
#include "records/chat.h"
#include "records/graph.h"
#include "records/nested.h"
#include "records/note.h"
#include "records/organizer.h"
#include "records/settings.h"
#include "records/views.h"

namespace vorda::dev {
namespace {

using Reader = std::function<Result<std::string>(const std::string&)>;

template <class T>
Reader reader_of() {
  return [](const std::string& text) -> Result<std::string> {
    auto r = json::from_text<T>(text);
    if (!r) return err(r.error());
    return json::to_text(*r);
  };
}

// Offers a record's reader by the record's own name, and the reader of a list of them by
// the name with "[]" after it.
template <class T>
void add_record(std::map<std::string, Reader>& m) {
  const std::string& name = json_record(static_cast<const T*>(nullptr)).name();
  m.emplace(name, reader_of<T>());
  m.emplace(name + "[]", reader_of<std::vector<T>>());
}

template <class... T>
void add_records(std::map<std::string, Reader>& m) {
  (add_record<T>(m), ...);
}

std::map<std::string, Reader> make_readers() {
  using namespace records;
  std::map<std::string, Reader> m = {
      {"Pairs", reader_of<std::vector<Pair>>()},
      {"value", [](const std::string& text) -> Result<std::string> {
         auto r = json::parse(text);
         if (!r) return err(r.error());
         return json::dump(*r);
       }},
      {"strings", reader_of<std::vector<std::string>>()},
      {"i64", reader_of<std::int64_t>()},
      {"i32", reader_of<std::int32_t>()},
      {"u8", reader_of<std::uint8_t>()},
      {"u64", reader_of<std::uint64_t>()},
      {"f64", reader_of<double>()},
  };
  add_records<ActionItem, NoteDetail, CalendarEvent, CalendarResp, ErrorResp, NoteProposal, ChatTurn, ChecklistItem,
              CatchupAnswer, MindMapNode, RelatedNoteJson, ActionItemRich, TopicNoteJson, JobPick, ThinkJobs, ThinkRule,
              MicInputSettings, Pair, DictFile, NoteLink, BrainNode, TaskStage, GraphNode, BrainGraph, BrainRow,
              NoteListItem, SessionDetail, SessionListItem, ProjectRow, BoardTask, DictationEntry, DictationContext,
              NoteRef, AskAnswer, OkMessage, DictationSettings, EngineSettings, TranscribeSettings, DictionaryView,
              OrganizerMode, CatalogFile, FileCatalog, ChoiceQuestion, CatchupPrompt, WorkOrder, NoteExport, NotePack,
              PackFile, NotePackManifest, SignalRow, organizer::BrainWork>(m);
  return m;
}

std::map<std::string, Reader>& readers() {
  static std::map<std::string, Reader> m = make_readers();
  return m;
}

int run_json_read(Args args) {
  if (args.size() != 1 || !readers().count(args[0])) {
    std::fprintf(stderr, "usage: vorda-dev json-read READER < text\nreaders:");
    for (const auto& [name, _] : readers()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  auto r = readers()[args[0]](read_stdin());
  if (r) {
    std::printf("ok %s\n", r->c_str());
    return 0;
  }
  std::printf("err %s\n", r.error().c_str());
  return 1;
}

Registration json_read_registration{"json-read", "json-read READER  (reads stdin; prints ok <json> or err <message>)", run_json_read};

}  // namespace
}  // namespace vorda::dev
