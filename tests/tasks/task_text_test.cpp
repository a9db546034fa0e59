/*
 * Checks the text rules behind work orders on literal input, with no database. The first tests
 * take the helpers one by one: picking keywords, splitting sentences, recognising an instruction,
 * spotting a thin task and merging transcript windows. The later ones build notes and action items
 * in memory, look up stored fields by task text, and then run task_grounding, whose reason and
 * quotes show the keyword, sentence and instruction rules acting together. Several inputs sit
 * exactly on a limit, or one short of it, so a changed threshold shows up as a failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/task_text.h"

using namespace vorda::rules;
using Words = std::vector<std::string>;
using Views = std::vector<std::string_view>;

namespace {

// Keywords come out in lower case, in order of first appearance and without repeats. Common words
// such as "about", "please" and "something" are left out whatever their length, so a task may have
// no keywords at all.
TEST(TaskText, Keywords) {
  EXPECT_EQ(task_keywords("Ask Dana about the new invoice"), (Words{"dana", "invoice"}));
  EXPECT_EQ(task_keywords("Call Dana"), (Words{"call", "dana"}));
  EXPECT_EQ(task_keywords("do it for the team"), (Words{"team"}));
  EXPECT_EQ(task_keywords("Please review something"), Words{});
  // The two bytes of the accented letter split the word, which leaves "teria"; the pieces "caf"
  // and "q3" are not kept.
  EXPECT_EQ(task_keywords("INVOICE invoice Q3-2024 caf\xC3\xA9teria"), (Words{"invoice", "2024", "teria"}));
  // The count is of distinct keywords found, not of occurrences: the name appears twice but adds
  // one, and "Invoices" matches "invoice" as part of a word. The result is 2 of 3.
  EXPECT_EQ(keyword_hits("DANA sent the Invoices; dana again", {"dana", "invoice", "roof"}), 2u);
  EXPECT_EQ(keyword_hits("anything", {}), 0u);
}

TEST(TaskText, Sentences) {
  EXPECT_EQ(split_sentences("Short one here."), (Views{"Short one here."}));  // whole-text fallback
  // "Too short!" has ten characters and is dropped. The whole-text fallback applies only when no
  // sentence is long enough, so it adds nothing here.
  EXPECT_EQ(split_sentences("This sentence is long enough to keep. Too short!"),
            (Views{"This sentence is long enough to keep."}));
  // The second sentence has no terminator; the end of the text closes it, and the surrounding
  // white space is trimmed.
  EXPECT_EQ(split_sentences("First sentence that is long enough?\n\n  Second sentence long enough too  "),
            (Views{"First sentence that is long enough?", "Second sentence long enough too"}));
  // A terminator ends a sentence only before white space or the text's end: decimal points,
  // versions and the first dots of an ellipsis end nothing.
  EXPECT_EQ(split_sentences("A porch beam of 3.6 m is needed; engineer to size it. Version 1.2.3 ships on Monday!"),
            (Views{"A porch beam of 3.6 m is needed; engineer to size it.", "Version 1.2.3 ships on Monday!"}));
  // The third dot is followed by a space and so ends the sentence, with the ellipsis kept whole.
  // "nobody came?!" is a sentence of its own, but at 13 characters it is too short to keep.
  EXPECT_EQ(split_sentences("We waited for the roofer... nobody came?! Then it rained all night."),
            (Views{"We waited for the roofer...", "Then it rained all night."}));
  EXPECT_EQ(split_sentences("   "), Views{});
  EXPECT_EQ(split_sentences(""), Views{});
  // Twenty characters, counted as characters not bytes.
  EXPECT_EQ(split_sentences("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                            "abcdefghi. x. \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                            "abcdefgh."),
            (Views{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "abcdefghi."}));
}

TEST(TaskText, InstructionTest) {
  struct Case {
    const char* sentence;
    bool instruction;
  };
  // Many refused sentences are a passing one with a single change, so each row isolates one rule.
  // The two with "send -" differ only in whether a capitalised name follows. Length matters twice:
  // six words are too few, and a question needs twelve, where the eight-word question fails and
  // the twelve-word one passes.
  const Case cases[] = {
      {"We should send the invoice to Dana on Friday.", true},
      {"We should send it to Dana.", false},                                   // 6 words
      {"We should send the invoice to Dana and", false},                       // dangling word
      {"[We should send the invoice to Dana on Friday.", false},               // brackets
      {"(We should send the invoice) to Dana on Friday.)", false},             // closers outnumber
      {"Should we send the invoice to Dana friday?", false},                   // < 12 words and '?'
      {"Should we send the invoice to Dana on Friday or wait until Monday?", true},  // 13 words
      {"Should we send the invoice to Dana on friday or next day?", true},           // 12 words pass
      {"The team met and talked for a long while today.", false},              // no intent or placement
      {"In terms of pricing we should send the invoice Friday.", false},       // topic shift
      {"I would like something we should send on Friday anyway.", false},      // hypothetical
      {"We should spell it a-b-c when we send the quote.", false},             // spelled letters
      {"We should send the invoice to Dana on Friday -", false},               // trailing dash
      {"We should send the invoice to Dana on Friday \xE2\x80\x94", false},    // em dash
      {"we should send - the invoice to Dana on friday", false},               // "- " with capitals
      {"we should send - the invoice to someone on friday", true},             // "- " without capitals
      {"we should really send all those things over there", false},           // no concrete detail
      {"we should put the notes into the shared folder", true},                // intent and placement
      {"we should send 3 copies over to the whole crew", true},                // a digit
      {"you got a list and we should send it on friday", false},               // narration
      {"we   should\tsend the\n invoice to them today", true},                 // white space runs collapse
  };
  for (const auto& c : cases) EXPECT_EQ(sounds_like_instruction(c.sentence), c.instruction) << c.sentence;

  std::string twenty = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
                       "sixteen we should send to";
  // Twenty words and "we should send" are not enough by themselves; this sentence breaks off at
  // "to".
  EXPECT_FALSE(sounds_like_instruction(twenty));
  EXPECT_TRUE(brackets_balance("a [b] (c)", '[', ']'));
  // The counts are equal here, so this fails on order: a closing bracket may not come before its
  // opening one.
  EXPECT_FALSE(brackets_balance("] [", '[', ']'));
  EXPECT_FALSE(brackets_balance("[[ ]", '[', ']'));
}

// Two things make a task thin: a vague opening such as "Figure out", whatever is quoted, or the
// lack of a quote of at least 40 characters. The 39 and 40 character quotes sit on either side of
// that limit. Letter case does not matter.
TEST(TaskText, ThinTaskText) {
  std::vector<std::string> long_quote = {std::string(40, 'x')};
  std::vector<std::string> short_quote = {std::string(39, 'x')};
  EXPECT_TRUE(is_thin_task_text("Figure out the pricing page", long_quote));
  EXPECT_TRUE(is_thin_task_text("Send the invoice", short_quote));
  EXPECT_TRUE(is_thin_task_text("Send the invoice", {}));
  EXPECT_FALSE(is_thin_task_text("Send the invoice", long_quote));
  EXPECT_TRUE(is_thin_task_text("WE NEED TO send it", long_quote));
}

TEST(TaskText, MergeTranscriptSegments) {
  std::string shared = "the roof quote came in at twelve";  // 32 characters
  std::string a = "Morning everyone, " + shared;
  std::string b = shared + " thousand dollars.";
  // The end of the first window and the start of the second share 32 characters, above the minimum
  // of 24, so the shared part is kept once.
  EXPECT_EQ(merge_transcript_segments(a + "\n---\n" + b), "Morning everyone, " + shared + " thousand dollars.");
  // A window wholly inside the merged text adds nothing; one that holds it replaces it.
  EXPECT_EQ(merge_transcript_segments("alpha beta gamma\n---\nbeta"), "alpha beta gamma");
  EXPECT_EQ(merge_transcript_segments("beta\n---\nalpha beta gamma"), "alpha beta gamma");
  // No overlap of 24 characters: joined with a line feed.
  EXPECT_EQ(merge_transcript_segments("first part\n---\nsecond part"), "first part\nsecond part");
  // A line that starts with a longer run of dashes also separates, and the text after the dashes
  // belongs to the next window. Blank windows are dropped instead of leaving empty lines.
  EXPECT_EQ(merge_transcript_segments("one\n----- two\n---\n\n---\n"), "one\ntwo");
  EXPECT_EQ(merge_transcript_segments("  plain text  "), "plain text");
  EXPECT_EQ(merge_transcript_segments("\n---\n"), "---");
  // The overlap counts characters.
  std::string e = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  // The shared part is e twice: 24 characters in 48 bytes, which is exactly the shortest overlap
  // that is joined.
  EXPECT_EQ(merge_transcript_segments("start " + e + e + "\n---\n" + e + e + " end"), "start " + e + e + " end");
}

}  // namespace

namespace {

using vorda::records::ActionItem;
using vorda::records::NoteDetail;

ActionItem item(std::string text, std::string kind = "", std::string evidence = "") {
  ActionItem a;
  a.text = std::move(text);
  a.kind = std::move(kind);
  a.evidence = std::move(evidence);
  return a;
}

TEST(TaskText, StoredFieldsOfTheMatchingItem) {
  ActionItem a = item(" Call Bob\t", "decision");
  a.pack_focus = "  focus ";
  a.pack_freedom = " free";
  a.brief = {{"q", "a"}};
  std::vector<ActionItem> items = {item("Other"), a, item("call bob", "agent")};
  // The last item matches too, but the first match wins. The result points into the vector, so it
  // is valid only while the vector is neither resized nor destroyed.
  EXPECT_EQ(find_action_item(items, "CALL BOB"), &items[1]);
  // White space is trimmed at the ends only; the doubled space inside makes this a different task.
  EXPECT_EQ(find_action_item(items, "Call  Bob"), nullptr);
  EXPECT_EQ(stored_focus_and_freedom(items, "call bob"), (std::pair<std::string, std::string>{"focus", "free"}));
  EXPECT_EQ(stored_focus_and_freedom(items, "nobody"), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(stored_brief(items, "call bob"), a.brief);
  EXPECT_TRUE(stored_brief(items, "nobody").empty());

  NoteDetail note;
  note.title = "Fix the api endpoint";
  note.action_items = items;
  // The kind stored on the first matching item is used, so the later "agent" item with the same
  // text has no say.
  EXPECT_EQ(task_kind_in_note(note, "call bob"), ActionKind::Decision);
  EXPECT_EQ(task_kind_in_note(note, "Call Dana"), ActionKind::Agent);  // the note's title adds agent phrases
  note.title = "";
  EXPECT_EQ(task_kind_in_note(note, "Call Dana"), ActionKind::Human);
}

TEST(TaskText, Grounding) {
  NoteDetail note;
  note.summary = "The team reviewed the roof work. Dana sent the invoice for the gutters yesterday. "
                 "Nothing else came up in this meeting. The invoice total was higher than planned.";
  note.transcript =
      "We met about the roof this morning and talked for a while.\n---\n"
      "talked for a while. We should send the invoice to Dana on Friday. The invoice needs the new gutter photo "
      "added before we send it out.";
  note.action_items = {item("Send the invoice to Dana")};

  auto g = task_grounding(note, "Send the invoice to Dana");
  // The reason is made of the two summary sentences that mention the task's keywords, in summary
  // order; the two that do not are left out.
  EXPECT_EQ(g.why, "Dana sent the invoice for the gutters yesterday. The invoice total was higher than planned.");
  // Neighbouring sentences form one quote. The repeated "talked for a while." is 19 characters
  // long, too short to be merged as an overlap and also too short to stand as a sentence, so it
  // does not appear.
  ASSERT_EQ(g.quotes.size(), 1u);
  EXPECT_EQ(g.quotes[0],
            "We should send the invoice to Dana on Friday. The invoice needs the new gutter photo added before we "
            "send it out.");

  // Evidence goes first when it passes the instruction test, and is not repeated.
  note.action_items = {item("Send the invoice to Dana", "", "  We should send the invoice to Dana on Friday.  ")};
  note.transcript = "We should send the invoice to Dana on Friday.";
  g = task_grounding(note, "send the invoice to dana");
  EXPECT_EQ(g.quotes, (std::vector<std::string>{"We should send the invoice to Dana on Friday."}));
  // Evidence that fails the test is not quoted at all.
  note.action_items = {item("Send the invoice to Dana", "", "Dana invoice.")};
  g = task_grounding(note, "send the invoice to dana");
  EXPECT_EQ(g.quotes, (std::vector<std::string>{"We should send the invoice to Dana on Friday."}));

  // No keywords: the why is the first summary sentence and there are no candidates.
  g = task_grounding(note, "Do it for me");
  EXPECT_EQ(g.why, "The team reviewed the roof work.");
  EXPECT_TRUE(g.quotes.empty());
  note.summary = "";
  EXPECT_EQ(task_grounding(note, "Send the invoice").why, "");
}

TEST(TaskText, LongQuotesAreCut) {
  NoteDetail note;
  std::string body = "We should send the invoice to Dana on Friday";
  while (body.size() < 500) body += " and the invoice copy goes to Bob";
  body += ".";
  note.transcript = body;
  auto g = task_grounding(note, "Send the invoice to Dana");
  ASSERT_EQ(g.quotes.size(), 1u);
  // The body grows to 507 characters and is cut to 420 in total: 419 of its own plus the ellipsis.
  // The cut falls inside the word "invoice", so no word boundary is sought. The text is plain
  // ASCII, which lets substr count characters.
  std::string expected = body.substr(0, 419) + "\xE2\x80\xA6";
  EXPECT_EQ(g.quotes[0], expected);
}

}  // namespace
