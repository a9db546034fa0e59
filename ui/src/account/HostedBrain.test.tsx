// The hosted-brain settings of the Me modal against the loopback stand-in of the web service.
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import type { WebService } from "../../e2e/support/webservice.mjs";
import { fetchMe, storeToken, type MeRecord } from "./client";
import { emptyHostedBrain, HostedBrainSettings, hostedBrainFromRecord, type HostedBrainNote } from "./HostedBrain";
import { accountServiceSuite } from "./testService";

let ws: WebService;

accountServiceSuite(
  (s) => ({ ws } = s),
  (core) => {
    core.answers.set("set_you_token", () => null);
    core.answers.set("get_you_token", () => "");
  },
);
afterEach(cleanup);

/** The modal's part of the deal: it holds the record, the draft and the note line. */
function Modal({ first }: { first: MeRecord }) {
  const [me, setMe] = useState(first);
  const [draft, setDraft] = useState(() => hostedBrainFromRecord(emptyHostedBrain(), first));
  const [note, setNote] = useState<HostedBrainNote>(null);
  return (
    <>
      <HostedBrainSettings
        me={me}
        draft={draft}
        onDraft={setDraft}
        onRecord={(rec) => {
          setMe(rec);
          setDraft((held) => hostedBrainFromRecord(held, rec));
        }}
        onNote={setNote}
      />
      {note ? <p role="alert">{note.text}</p> : null}
    </>
  );
}

async function signedIn(brain: Record<string, unknown> = {}): Promise<MeRecord> {
  const p = ws.addPerson({ name: "Ada Lovelace", email: "ada@example.com" });
  Object.assign(p.brain, brain);
  await storeToken(ws.tokenFor(p.id));
  const me = await fetchMe();
  ws.requests.length = 0;
  return me!;
}

const job = (label: string) => screen.getByRole("group", { name: label });
const choose = (label: string, source: "Cloud" | "API") =>
  fireEvent.click([...job(label).querySelectorAll("button")].find((b) => b.textContent === source)!);
const type = (name: string, value: string) => fireEvent.change(screen.getByLabelText(name), { target: { value } });
const brainPuts = () => ws.requests.filter((r) => r.method === "PUT" && r.path === "/api/account/brain");
const save = () => fireEvent.click(screen.getByRole("button", { name: "Save" }));

describe("hosted-brain settings", () => {
  it("is one collapsed Advanced section without This computer", async () => {
    render(<Modal first={await signedIn()} />);
    const section = screen.getByText("Advanced").closest("details")!;
    expect(section.open).toBe(false);
    expect(screen.queryAllByRole("button", { name: "This computer", hidden: true })).toHaveLength(0);
    expect(screen.getAllByRole("button", { name: "Cloud", hidden: true })).toHaveLength(4);
  });

  const refusals: Array<[string, () => void, boolean, string]> = [
    ["Organize on API without a model", () => choose("Organize", "API"), false, "Type a model for Organize."],
    [
      "the first API job in order without a model",
      () => {
        choose("Hear", "API");
        choose("Chat", "API");
        type("Hear model", "whisper-1");
      },
      false,
      "Type a model for Chat.",
    ],
    [
      "models but no service URL",
      () => {
        choose("Dictate", "API");
        type("Dictate model", "gpt-4o-mini");
        type("Service URL", "   ");
      },
      false,
      "API needs the service URL.",
    ],
    [
      "a URL but no key, none saved",
      () => {
        choose("Organize", "API");
        type("Organize model", "gpt-4o-mini");
        type("Service URL", "https://llm.example/v1");
      },
      false,
      "API needs a key.",
    ],
  ];
  for (const [what, act, hasKey, message] of refusals) {
    it(`refuses ${what} and sends nothing`, async () => {
      render(<Modal first={await signedIn({ has_key: hasKey })} />);
      act();
      save();
      expect((await screen.findByRole("alert")).textContent).toBe(message);
      await new Promise((r) => setTimeout(r, 50));
      expect(brainPuts()).toHaveLength(0);
    });
  }

  it("with every job on Cloud checks nothing and sends an empty preset", async () => {
    render(<Modal first={await signedIn({ organize: "gpt-4o", base_url: "https://llm.example/v1", has_key: true })} />);
    choose("Organize", "Cloud");
    save();
    await waitFor(() => expect(ws.requests.some((r) => r.path === "/api/account/me")).toBe(true));
    expect(brainPuts().map((r) => r.body)).toEqual([
      { preset: "", base_url: "https://llm.example/v1", api_key: "", organize: "", chat: "", dictation: "", transcribe: "" },
    ]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("saves API jobs with the address and key, reloads the record and empties the key field", async () => {
    render(<Modal first={await signedIn()} />);
    choose("Organize", "API");
    type("Organize model", " gpt-4o-mini ");
    type("Service URL", " https://llm.example/v1 ");
    type("API key", "sk-one");
    expect(screen.getByLabelText("API key").getAttribute("placeholder")).not.toBe("Key saved");
    save();
    expect(screen.getByRole("button", { name: "Saving…" }).hasAttribute("disabled")).toBe(true);
    await screen.findByRole("button", { name: "Save" });
    expect(brainPuts().map((r) => r.body)).toEqual([
      {
        preset: "advanced",
        base_url: "https://llm.example/v1",
        api_key: "sk-one",
        organize: "gpt-4o-mini",
        chat: "",
        dictation: "",
        transcribe: "",
      },
    ]);
    const after = ws.requests.findIndex((r) => r.path === "/api/account/me");
    expect(after).toBeGreaterThan(ws.requests.indexOf(brainPuts()[0]));
    const key = screen.getByLabelText("API key") as HTMLInputElement;
    expect(key.value).toBe("");
    expect(key.getAttribute("placeholder")).toBe("Key saved");
    expect((screen.getByLabelText("Organize model") as HTMLInputElement).value).toBe("gpt-4o-mini");

    // The saved key stands in for a blank field now.
    save();
    await waitFor(() => expect(brainPuts()).toHaveLength(2));
    expect(brainPuts()[1].body.api_key).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the service's refusal and keeps the typed key", async () => {
    render(<Modal first={await signedIn({ has_key: true, base_url: "https://llm.example/v1", chat: "llama3" })} />);
    ws.answer("PUT", "/api/account/brain", () => ({ status: 500, body: { error: { message: "  The brain store is down.  " } } }));
    type("API key", "sk-two");
    save();
    expect((await screen.findByRole("alert")).textContent).toBe("The brain store is down.");
    expect((screen.getByLabelText("API key") as HTMLInputElement).value).toBe("sk-two");
    expect(ws.requests.some((r) => r.path === "/api/account/me")).toBe(false);
  });
});

describe("hostedBrainFromRecord", () => {
  const held = { ...emptyHostedBrain(), baseUrl: "https://typed.example/v1", apiKey: "sk-typed" };
  const rec = (brain: MeRecord["brain"]): MeRecord => ({ person: { id: "p", phone: "", name: "", email: "", photo: "" }, brain });
  const cases: Array<[string, MeRecord["brain"], Partial<Record<string, unknown>>]> = [
    ["a job stored as local shows as the hosted model", { organize: "local", chat: " llama3 " }, { organize: { source: "cloud", model: "" }, chat: { source: "api", model: "llama3" } }],
    ["an empty service URL keeps the field", { base_url: "" }, { baseUrl: "https://typed.example/v1" }],
    ["a service URL fills the field", { base_url: "https://llm.example/v1" }, { baseUrl: "https://llm.example/v1" }],
    ["no brain at all: every job hosted", null, { dictation: { source: "cloud", model: "" }, transcribe: { source: "cloud", model: "" } }],
  ];
  for (const [what, brain, want] of cases) {
    it(what, () => {
      const got = hostedBrainFromRecord(held, rec(brain));
      expect(got.apiKey).toBe("sk-typed");
      for (const [k, v] of Object.entries(want)) {
        if (k === "baseUrl") expect(got.baseUrl).toBe(v);
        else expect(got.jobs[k as keyof typeof got.jobs]).toEqual(v);
      }
    });
  }
});
