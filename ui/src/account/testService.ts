// The Vitest set-up of page tests that speak to the loopback stand-in of the web service: for the
// whole file the stand-in runs, the account client's host (`ACCOUNT_HOST`) points at it and the fake
// core is the window's bridge. Before each test the stand-in, the local storage, the account client
// and the core's calls and answers start afresh: a command without an answer fails as the real
// dispatcher's unknown command does; then `fresh` sets the test file's own answers and state.

import { afterAll, beforeAll, beforeEach } from "vitest";
import { startWebService, type WebService } from "../../e2e/support/webservice.mjs";
import { installFakeCore, type FakeCore } from "../test/fakeCore";
import { resetAccountClient, setAccountHost } from "./client";

export interface AccountService {
  ws: WebService;
  core: FakeCore;
}

export function accountServiceSuite(started: (s: AccountService) => void, fresh: (core: FakeCore) => void): void {
  let ws: WebService;
  let core: FakeCore;
  beforeAll(async () => {
    ws = await startWebService();
    setAccountHost(ws.url);
    core = installFakeCore();
    started({ ws, core });
  });
  afterAll(async () => {
    await ws.close();
  });
  beforeEach(() => {
    ws.reset();
    window.localStorage.clear();
    resetAccountClient();
    core.reset((cmd) => ({ err: `Command ${cmd} not found` }));
    fresh(core);
  });
}
