import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { JobEditor } from "./JobEditor";
import { defaultJobs, type ThinkJobs } from "./jobs";

afterEach(cleanup);

function Harness({ allowLocal, keyStored = false, seen }: { allowLocal: boolean; keyStored?: boolean; seen: ThinkJobs[] }) {
  const [jobs, setJobs] = useState(defaultJobs());
  const [url, setUrl] = useState("");
  const [key, setKey] = useState("");
  return (
    <JobEditor
      jobs={jobs}
      onChange={(j) => {
        seen.push(j);
        setJobs(j);
      }}
      allowLocal={allowLocal}
      baseUrl={url}
      onBaseUrl={setUrl}
      apiKey={key}
      onApiKey={setKey}
      keyStored={keyStored}
    />
  );
}

describe("JobEditor", () => {
  it("offers this computer only where local is allowed", () => {
    render(<Harness allowLocal={false} seen={[]} />);
    expect(screen.queryAllByRole("button", { name: "This computer" })).toHaveLength(0);
    expect(screen.getAllByRole("button", { name: "Cloud" })).toHaveLength(4);
    cleanup();
    render(<Harness allowLocal seen={[]} />);
    expect(screen.getAllByRole("button", { name: "This computer" })).toHaveLength(4);
  });

  it("keeps the model only for API, and asks for the address and key while any job uses it", () => {
    const seen: ThinkJobs[] = [];
    render(<Harness allowLocal keyStored seen={seen} />);
    const chat = screen.getByRole("group", { name: "Chat" });
    const inChat = (name: string) => [...chat.querySelectorAll("button")].find((b) => b.textContent === name)!;
    fireEvent.click(inChat("API"));
    expect(inChat("API").getAttribute("aria-pressed")).toBe("true");
    const model = screen.getByPlaceholderText("model id");
    fireEvent.change(model, { target: { value: "gpt-4o" } });
    expect(seen.at(-1)!.chat).toEqual({ source: "api", model: "gpt-4o" });
    expect(screen.getByLabelText("Service URL").getAttribute("autocomplete")).toBe("off");
    const key = screen.getByLabelText("API key");
    expect(key.getAttribute("type")).toBe("password");
    expect(key.getAttribute("placeholder")).toBe("Key saved");
    expect(key.getAttribute("spellcheck")).toBe("false");

    fireEvent.click(inChat("This computer"));
    expect(seen.at(-1)!.chat).toEqual({ source: "local", model: "" });
    expect(screen.queryByLabelText("Service URL")).toBeNull();
    fireEvent.click(inChat("API"));
    expect(seen.at(-1)!.chat).toEqual({ source: "api", model: "" });
  });
});
