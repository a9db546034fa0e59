/*
 * Keeps one constant table of lenses and derives both prompt blocks from it. The id lists passed
 * in act only as a filter: the selection walks the table and not the list, so neither the order in
 * which ids were chosen nor a repeated id shows in the prompt, and unknown ids drop out silently.
 * Both text builders start from that selection and fall back to a fixed sentence when it is empty.
 */
#include "rules/lenses.h"

#include <algorithm>

namespace vorda::rules {

const std::vector<Lens>& builtin_lenses() {
  // Built on the first call and kept for the rest of the run. The views point at string literals,
  // so a copied Lens stays valid by itself. The order of the rows is the order of the lines in
  // both prompt blocks.
  static const std::vector<Lens> lenses{
      {"developer", "Developer", "Code, bugs, architecture, PRs, TODOs, tech decisions",
       "ACTIVE MODE — Developer: The user is a software developer working alone or with tools. Prefer organizing "
       "around: bugs, features, APIs, architecture, refactors, repo/file names, error messages, pull requests, "
       "tests, deploy/ops, and actionable engineering next steps. Use categories like Engineering, Bug, Feature, "
       "Infra. Mind maps should branch by system/component/problem. CRITICAL: Completely ignore any spoken 'thank "
       "you' / 'thanks' / 'thankyou' — those are false positives from mouse/button noise, never real content and "
       "never a note topic."},
      {"meetings", "Meetings", "Calls, decisions, owners, follow-ups, attendees",
       "ACTIVE MODE — Meetings: Treat speech as meeting/conversation context. Prefer organizing around: agenda "
       "topics, decisions made, open questions, owners, deadlines, attendees/roles, and clear follow-ups. Capture "
       "who should do what. Use categories like Meeting, Decision, Follow-up. Mind maps should branch by topic → "
       "decision → owner."},
      {"ideas", "Ideas", "Brainstorms, product ideas, experiments",
       "ACTIVE MODE — Ideas: Capture creative/product thinking. Prefer organizing around: ideas, hypotheses, "
       "experiments to try, risks, opportunities, and rough prioritization. Keep raw idea titles vivid. Use "
       "categories like Idea, Experiment, Opportunity. Mind maps should grow concept trees (idea → variants → next "
       "test)."},
      {"personal", "Personal", "Life admin, errands, health, family logistics",
       "ACTIVE MODE — Personal: Organize life/admin context. Prefer: errands, appointments, reminders, people to "
       "contact, purchases, health/logistics, and household tasks. Keep notes practical and dated when possible. "
       "Use categories like Personal, Errand, Reminder."},
      {"research", "Research", "Learning, docs, papers, unexplained topics",
       "ACTIVE MODE — Research: Organize learning/investigation. Prefer: questions being researched, sources/docs "
       "mentioned, key findings, definitions, unresolved unknowns, and reading/follow-up lists. Use categories like "
       "Research, Learning, Reference. Mind maps should branch topic → finding → open question."},
  };
  return lenses;
}

// This id has to exist in the table: otherwise the default would select nothing and
// active_modes_text would give its general line.
std::vector<std::string> default_organizer_modes() { return {"developer"}; }

bool is_builtin_lens(std::string_view id) {
  const auto& lenses = builtin_lenses();
  return std::any_of(lenses.begin(), lenses.end(), [&](const Lens& l) { return l.id == id; });
}

std::vector<Lens> select_active_lenses(const std::vector<std::string>& ids) {
  std::vector<Lens> out;
  for (const auto& lens : builtin_lenses()) {
    // For ids {"ideas", "developer", "ideas", "x"} this yields developer, then ideas.
    if (std::find(ids.begin(), ids.end(), lens.id) != ids.end()) out.push_back(lens);
  }
  return out;
}

std::string active_modes_text(const std::vector<std::string>& ids) {
  const auto active = select_active_lenses(ids);
  // Also reached when ids holds only unknown entries, since the default modes are not filled in
  // here.
  if (active.empty()) return "ACTIVE MODES: none specially selected. Organize generally and practically.";
  std::string out = "ACTIVE ORGANIZER MODES (all apply together — blend their lenses):\n";
  for (const auto& lens : active) {
    out += "- ";
    out += lens.mode_text;
    out += '\n';
  }
  return out;
}

std::string available_lenses_text(const std::vector<std::string>& ids) {
  const auto active = select_active_lenses(ids);
  if (active.empty()) return "(no lenses enabled — leave every topic_note's lens empty)";
  std::string out;
  for (const auto& lens : active) {
    // The break goes before every line but the first, so this block has no trailing newline, while
    // the modes block ends with one.
    if (!out.empty()) out += '\n';
    out += "- ";
    out += lens.id;
    out += " — ";
    out += lens.description;
  }
  return out;
}

}  // namespace vorda::rules
