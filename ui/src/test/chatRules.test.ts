import { describe, expect, it } from "vitest";
import {
  CHAT_APOLOGY,
  chatFailureReply,
  displayText,
  proposalFromText,
  shownMindMap,
  turnProposal,
  unescapeLoose,
  type NoteProposal,
} from "../views/notes/chatRules";

const none: NoteProposal = { title: null, summary: null, action_items: null, mind_map: null, tags: null, category: null };

describe("answers", () => {
  const cutOff =
    'Here is a plan.\n{"title": "Roof plan", "summary": "Fix the \\"leak\\"\\nfirst", "action_items": [' +
    Array.from({ length: 30 }, (_, i) => `{"text": "Step ${i + 1}", "done": false}`).join(", ") +
    ', "mind_map": [{"label": "x"';
  const cases: Array<[string, string, string, NoteProposal | null]> = [
    [
      "a sentence, PROPOSAL: and an object with only a summary",
      'I tightened it. PROPOSAL: {"summary": "Short and clear."}',
      "I tightened it.",
      { ...none, summary: "Short and clear." },
    ],
    ["only an object with a title", '{"title": "  New title "}', "Here's an update for this note.", { ...none, title: "New title" }],
    [
      "cut off inside its JSON",
      cutOff,
      "Here is a plan.",
      {
        ...none,
        title: "Roof plan",
        summary: 'Fix the "leak"\nfirst',
        action_items: Array.from({ length: 24 }, (_, i) => ({ text: `Step ${i + 1}`, done: false })),
      },
    ],
    ["counterproposal: inside a word does not cut; Proposal: after a space does", "A counterproposal: keep it. Proposal: drop it", "A counterproposal: keep it.", null],
    ["a code fence and all after it is hidden", "Use this:\n```json\n{\"title\": \"T\"}\n```\nmore", "Use this:", { ...none, title: "T" }],
    [
      "template markers become line breaks; ---PROPOSAL--- cuts",
      "<|im_start|>Done<|im_end|>\n---PROPOSAL---\n{\"tags\": [\"a\", \"\", 3], \"category\": \" work \"}",
      "Done",
      { ...none, tags: ["a"], category: "work" },
    ],
    [
      "action items from strings and objects; empties dropped",
      '{"action_items": ["  Call ", {"text": "Pay", "done": true}, {"text": "Ask", "done": "yes"}, {"text": " "}, 4], "mind_map": [{"label": "A"}]}',
      "Here's an update for this note.",
      { ...none, action_items: [{ text: "Call", done: false }, { text: "Pay", done: true }, { text: "Ask", done: false }], mind_map: [{ label: "A" }] },
    ],
    ["an object with only empty fields is no proposal", 'Nothing. {"title": " ", "tags": []}', "Nothing.", null],
    ["plain prose has none", "Just an answer about {braces}.", "Just an answer about {braces}.", null],
  ];
  for (const [name, answer, shown, proposal] of cases) {
    it(name, () => {
      expect(displayText(answer)).toBe(shown);
      expect(proposalFromText(answer)).toEqual(proposal);
    });
  }

  it("a stored proposal wins; user turns offer none", () => {
    const stored = { ...none, title: "Stored" };
    expect(turnProposal({ role: "assistant", text: '{"title": "Text"}', proposal: stored })).toBe(stored);
    expect(turnProposal({ role: "user", text: '{"title": "Text"}', proposal: null })).toBeNull();
    expect(turnProposal({ role: "assistant", text: '{"title": "Text"}', proposal: null })?.title).toBe("Text");
  });

  it("unescape in the stated order", () => {
    expect(unescapeLoose("a\\nb\\tc\\\"d\\\\e")).toBe('a\nb\tc"d\\e');
  });

  it("the card's mind map trims labels and leaves out empty nodes", () => {
    expect(shownMindMap([{ label: " A ", children: [{ label: "" }, { label: "", children: [{ label: "B" }] }] }, { label: "  " }, "x"])).toEqual([
      { label: "A", children: [{ label: "(untitled)", children: [{ label: "B", children: [] }] }] },
    ]);
  });
});

describe("a failed send", () => {
  // The core's own failure texts: those that nothing fixes but the user say so; the others keep the apology.
  const cases: Array<[string, string]> = [
    ["Cloud brain isn't ready — Sign in.", "I can't answer yet. Cloud brain isn't ready — Sign in."],
    ["Cloud brain isn't ready — No service URL.", "I can't answer yet. Cloud brain isn't ready — No service URL."],
    ["No thinking brain is set up yet — set up an engine in Settings.", "I can't answer yet. No thinking brain is set up yet — set up an engine in Settings."],
    ["Engine settings could not be read — pick an engine in Settings.", "I can't answer yet. Engine settings could not be read — pick an engine in Settings."],
    ["This computer did not pass vorda's local AI safety check.", "I can't answer yet. This computer did not pass vorda's local AI safety check."],
    ["llm lock poisoned", CHAT_APOLOGY],
    ["cloud engine unreachable: connect error", CHAT_APOLOGY],
    ["database is locked", CHAT_APOLOGY],
  ];
  it.each(cases)("%s", (error, reply) => {
    expect(chatFailureReply(error)).toBe(reply);
  });
});
