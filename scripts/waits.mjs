#!/usr/bin/env node
// Checks that the page tests (ui/e2e) wait for what they check, so that a loaded machine, which
// draws and answers late, fails none of them:
//   - no fixed sleep: no `waitForTimeout`, no `sleep(…)`, no `setTimeout` in a test's own code,
//     bar those marked `// not a wait: <why>` on their line or the line before (a stand-in's own
//     pacing, the pause between two reads of a poll);
//   - no short time limit on a wait: a `timeout:` of less than two minutes, or such a limit given to
//     `untilEqual`, `until`, `untilTrue` or `waitForShellCalls`, runs out on a loaded machine
//     before a state that always comes (harness.mjs's STATE_WAIT_MS is the limit to leave it to);
//   - no read of a state right after the action that changes it: a statement that reads (an
//     assertion, an awaited `innerText`, `count`, `evaluate` …) straight after one that acts (a
//     click, a key, a typed text, an emitted core event, a command that writes …) is reported; wait
//     for the state instead (harness.mjs's `untilEqual`, a locator's `waitFor`,
//     `page.waitForFunction`). A test's own helpers count as what their last step is. A read that
//     is a measurement the page makes of something it starts itself carries
//     `// not a state read: <why>`.
// The file is parsed with TypeScript's parser (ui/node_modules), statement by statement.
//   node scripts/waits.mjs [files or folders …]     (default: ui/e2e)
// Prints every finding as file:line: text and ends with status 1 when there is one.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(fileURLToPath(new URL("..", import.meta.url)));
const ts = createRequire(join(root, "ui", "package.json"))("typescript");

const ACTIONS = new Set([
  "click", "dblclick", "tap", "fill", "press", "pressSequentially", "type", "check", "uncheck", "setChecked",
  "selectOption", "hover", "focus", "blur", "clear", "setInputFiles", "setFiles", "dispatchEvent", "dragTo",
  "selectText", "down", "up", "move", "wheel", "insertText", "setViewportSize", "goto", "reload", "goBack",
  "goForward", "emit", "fireShellEvent", "runFor", "fastForward", "pauseAt", "resume", "setFixedTime",
  "setSystemTime", "install",
]);
const WAITS = new Set([
  "waitFor", "waitForFunction", "waitForSelector", "waitForEvent", "waitForURL", "waitForLoadState",
  "waitForRequest", "waitForResponse", "eventsOpen", "drained", "stillPicture",
]);
const READS = new Set([
  "innerText", "textContent", "inputValue", "isVisible", "isHidden", "isChecked", "isDisabled", "isEnabled",
  "isEditable", "count", "getAttribute", "allInnerTexts", "allTextContents", "evaluate", "evaluateAll",
  "boundingBox", "title",
]);
const SLEEPS = new Set(["sleep", "delay"]);
// Below this a time limit for a state that always comes runs out on a loaded machine.
const SHORTEST_LIMIT_MS = 120_000;
// Waits whose time limit is the argument at this place.
const LIMIT_ARGUMENT = new Map([["untilEqual", 3], ["until", 2], ["untilTrue", 2], ["waitForShellCalls", 3], ["waitForSpheres", 2], ["waitForStillDrawing", 1]]);
// What a function run in the page (`evaluate`) does that changes the page.
const PAGE_ACTIONS = new Set([
  "dispatchEvent", "click", "focus", "blur", "scrollTo", "scrollBy", "scrollIntoView", "postMessage", "setItem",
  "removeItem", "defineProperty", "appendChild", "remove", "say", "loseContext", "__vordaEmit", "addEventListener",
  "observe",
]);
// Commands of the core that only read; every other command run from a test changes something.
const READING_COMMAND = /^(get|list|note_exists|search|read|count|is)_/;

function files(args) {
  const out = [];
  const walk = (p) => {
    if (statSync(p).isDirectory()) {
      for (const name of readdirSync(p)) if (name !== "node_modules" && name !== "shots") walk(join(p, name));
    } else if (/\.m?js$/.test(p)) out.push(p);
  };
  for (const a of args.length ? args : [join(root, "ui", "e2e")]) walk(resolve(a));
  return out.sort();
}

const isFunction = (n) => ts.isArrowFunction(n) || ts.isFunctionExpression(n) || ts.isFunctionDeclaration(n) || ts.isMethodDeclaration(n);

/** The name a call is known by: `x.y.click(…)` → "click", `until(…)` → "until". */
function callName(call) {
  const e = call.expression;
  if (ts.isPropertyAccessExpression(e)) return e.name.text;
  if (ts.isIdentifier(e)) return e.text;
  return "";
}

/** Every call in `node`, not looking into functions defined there (their code runs elsewhere). */
function callsIn(node) {
  const out = [];
  const visit = (n) => {
    if (n !== node && isFunction(n)) return;
    if (ts.isCallExpression(n)) out.push(n);
    ts.forEachChild(n, visit);
  };
  visit(node);
  return out;
}

/** The calls that are awaited in `node` (outside nested functions). */
function awaitedCalls(node) {
  const out = [];
  const visit = (n) => {
    if (n !== node && isFunction(n)) return;
    if (ts.isAwaitExpression(n)) {
      let e = n.expression;
      while (ts.isParenthesizedExpression(e)) e = e.expression;
      if (ts.isCallExpression(e)) out.push(e);
    }
    ts.forEachChild(n, visit);
  };
  visit(node);
  return out;
}

/**
 * Whether a call of `evaluate` acts in the page: its page function calls a method that changes
 * something (dispatches an event, clicks, scrolls, stores …) or assigns to a property.
 */
function evaluateActs(call) {
  if (!["evaluate", "evaluateAll", "evaluateHandle"].includes(callName(call))) return false;
  const fn = call.arguments[0];
  if (!fn || !isFunction(fn)) return false;
  let acts = false;
  const visit = (n) => {
    if (acts) return;
    if (ts.isCallExpression(n) && PAGE_ACTIONS.has(callName(n))) acts = true;
    else if (ts.isBinaryExpression(n) && n.operatorToken.kind >= ts.SyntaxKind.FirstAssignment && n.operatorToken.kind <= ts.SyntaxKind.LastAssignment && ts.isPropertyAccessExpression(n.left)) {
      // `window.__x = …` keeps a note for the test; any other property set changes the page.
      acts = !(ts.isIdentifier(n.left.expression) && n.left.expression.text === "window" && n.left.name.text.startsWith("__"));
    } else ts.forEachChild(n, visit);
  };
  visit(fn.body);
  return acts;
}

function invokeKind(call) {
  const name = callName(call);
  if (name !== "invoke" && name !== "invokeServed") return "";
  const first = call.arguments[0];
  if (!first || !ts.isStringLiteralLike(first)) return "";
  return READING_COMMAND.test(first.text) ? "read" : "action";
}

/**
 * What a piece of code does last, as "wait", "action", "read" or "": `helpers` maps the names of
 * the tests' own functions to what they do last.
 */
function kindOf(node, helpers) {
  if (!node) return "";
  if (ts.isBlock(node)) return kindOf(node.statements.at(-1), helpers);
  if (ts.isIfStatement(node)) return kindOf(node.thenStatement, helpers) || kindOf(node.elseStatement, helpers);
  if (ts.isTryStatement(node)) return kindOf(node.tryBlock, helpers);
  if (ts.isForStatement(node) || ts.isForOfStatement(node) || ts.isForInStatement(node) || ts.isWhileStatement(node) || ts.isDoStatement(node)) {
    return kindOf(node.statement, helpers);
  }
  if (ts.isReturnStatement(node) && !node.expression) return "";
  const calls = callsIn(node);
  const names = calls.map(callName);
  const as = (c) => helperKind(c, helpers);
  if (names.some((n) => WAITS.has(n) || /^(until|waitFor)/.test(n)) || calls.some((c) => as(c) === "wait")) return "wait";
  if (names.some((n) => ACTIONS.has(n)) || calls.some((c) => as(c) === "action" || invokeKind(c) === "action" || evaluateActs(c))) return "action";
  if (isAssertion(node)) return "read";
  if (awaitedCalls(node).some((c) => READS.has(callName(c)) || as(c) === "read")) return "read";
  if (calls.some((c) => invokeKind(c) === "read" || as(c) === "read")) return "read";
  return "";
}

/** What a call of one of the tests' own functions (`name(…)`, not `x.name(…)`) does last. */
function helperKind(call, helpers) {
  return ts.isIdentifier(call.expression) ? (helpers.get(call.expression.text) ?? "") : "";
}

/** The names a statement declares (`const a = …`, `const [b, c] = …`). */
function declared(statement) {
  if (!ts.isVariableStatement(statement)) return [];
  const out = [];
  const bind = (name) => {
    if (ts.isIdentifier(name)) out.push(name.text);
    else for (const e of name.elements) if (!ts.isOmittedExpression(e)) bind(e.name);
  };
  for (const d of statement.declarationList.declarations) bind(d.name);
  return out;
}

function mentions(node, name) {
  let found = false;
  const visit = (n) => {
    if (found) return;
    if (ts.isIdentifier(n) && n.text === name) found = true;
    else ts.forEachChild(n, visit);
  };
  visit(node);
  return found;
}

/** Whether a statement acts only through commands run to their end (`invoke`), nothing in the page. */
function onlyCommands(statement, helpers) {
  const calls = callsIn(statement);
  return calls.some((c) => invokeKind(c) === "action") && !calls.some((c) => ACTIONS.has(callName(c)) || helperKind(c, helpers) === "action");
}

function isAssertion(statement) {
  if (!ts.isExpressionStatement(statement)) return false;
  let e = statement.expression;
  if (ts.isAwaitExpression(e)) e = e.expression;
  if (!ts.isCallExpression(e)) return false;
  const c = e.expression;
  return (ts.isIdentifier(c) && c.text === "assert") || (ts.isPropertyAccessExpression(c) && ts.isIdentifier(c.expression) && c.expression.text === "assert");
}

/** The functions a file defines by name (declarations and `const name = (…) => …`). */
function definedFunctions(sf) {
  const out = [];
  const visit = (n) => {
    if (ts.isFunctionDeclaration(n) && n.name && n.body) out.push([n.name.text, n.body]);
    if (ts.isVariableDeclaration(n) && ts.isIdentifier(n.name) && n.initializer && (ts.isArrowFunction(n.initializer) || ts.isFunctionExpression(n.initializer))) {
      out.push([n.name.text, n.initializer.body]);
    }
    ts.forEachChild(n, visit);
  };
  visit(sf);
  return out;
}

const parsed = new Map();
function parse(file) {
  if (!parsed.has(file)) parsed.set(file, ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true, ts.ScriptKind.JS));
  return parsed.get(file);
}

/** What each named function of the files does last; computed until nothing changes. */
function helperKinds(all) {
  const helpers = new Map();
  const bodies = all.flatMap((f) => definedFunctions(parse(f)));
  for (let round = 0; round < 5; round++) {
    let changed = false;
    for (const [name, body] of bodies) {
      const kind = ts.isBlock(body) ? kindOf(body, helpers) : kindOf(ts.factory.createExpressionStatement(body), helpers) || exprKind(body, helpers);
      if (kind && helpers.get(name) !== kind) {
        helpers.set(name, kind);
        changed = true;
      }
    }
    if (!changed) break;
  }
  return helpers;
}

/** What an arrow function's expression body does: a read when it calls a reading method. */
function exprKind(expr, helpers) {
  const calls = callsIn(expr);
  const names = calls.map(callName);
  if (names.some((n) => WAITS.has(n) || /^(until|waitFor)/.test(n))) return "wait";
  if (names.some((n) => ACTIONS.has(n))) return "action";
  if (names.some((n) => READS.has(n)) || calls.some((c) => helperKind(c, helpers) === "read")) return "read";
  return "";
}

/** Whether a time limit is a number written out, and a short one. */
function shortLimit(node) {
  return ts.isNumericLiteral(node) && Number(node.text.replace(/_/g, "")) < SHORTEST_LIMIT_MS;
}

/** Whether `node` carries `// <mark> why` on its first line or the line before. */
function marked(sf, node, mark = "not a wait:") {
  const lines = sf.text.split("\n");
  const at = sf.getLineAndCharacterOfPosition(node.getStart(sf)).line;
  return [at - 1, at].some((l) => l >= 0 && (lines[l] ?? "").includes(`// ${mark}`));
}

function check(file, helpers) {
  const sf = parse(file);
  const found = [];
  const report = (node, text) => found.push(`${relative(root, file)}:${sf.getLineAndCharacterOfPosition(node.getStart(sf)).line + 1}: ${text}`);
  const statementOf = (n) => {
    while (n.parent && !ts.isBlock(n.parent) && !ts.isSourceFile(n.parent) && !ts.isCaseClause(n.parent)) n = n.parent;
    return n;
  };
  const visit = (n) => {
    if (ts.isCallExpression(n)) {
      const name = callName(n);
      if (name === "waitForTimeout") report(n, "sleeps a fixed time (waitForTimeout): wait for the state instead");
      else if ((name === "setTimeout" && ts.isIdentifier(n.expression)) || (SLEEPS.has(name) && ts.isIdentifier(n.expression))) {
        if (!marked(sf, n) && !marked(sf, statementOf(n))) report(n, `${name}: a fixed time is no wait for a state (mark a stand-in's own pacing "// not a wait: why")`);
      }
    }
    if (ts.isPropertyAssignment(n) && ts.isIdentifier(n.name) && n.name.text === "timeout" && shortLimit(n.initializer)) {
      report(n, `a time limit of ${n.initializer.text} ms runs out on a loaded machine: leave it to STATE_WAIT_MS`);
    }
    if (ts.isCallExpression(n) && LIMIT_ARGUMENT.has(callName(n))) {
      const limit = n.arguments[LIMIT_ARGUMENT.get(callName(n))];
      if (limit && shortLimit(limit)) report(n, `a time limit of ${limit.text} ms runs out on a loaded machine: leave it to STATE_WAIT_MS`);
    }
    const list = ts.isBlock(n) || ts.isSourceFile(n) || ts.isCaseClause(n) ? n.statements : null;
    if (list) {
      for (let i = 1; i < list.length; i++) {
        const [before, now] = [list[i - 1], list[i]];
        if (kindOf(before, helpers) !== "action" || kindOf(now, helpers) !== "read") continue;
        // The answer of the action itself, read from the names it was given to.
        if (declared(before).some((name) => mentions(now, name))) continue;
        // A command run with `vorda-dev invoke` has changed the store when it returns: the store may be
        // read at once, the page learns of it later.
        if (onlyCommands(before, helpers) && !awaitedCalls(now).some((c) => READS.has(callName(c)) || helperKind(c, helpers) === "read")) continue;
        // A measurement the page makes of something it starts itself, marked so.
        if (marked(sf, now, "not a state read:")) continue;
        report(now, "reads a state right after the action that changes it: wait for the state instead (untilEqual, waitFor, waitForFunction)");
      }
    }
    ts.forEachChild(n, visit);
  };
  visit(sf);
  return found;
}

const all = files(process.argv.slice(2));
const helpers = helperKinds(all);
const found = all.flatMap((f) => check(f, helpers));
for (const line of found) console.log(line);
if (found.length) {
  console.log(`${found.length} finding(s): page tests must wait for the states they check (scripts/waits.mjs)`);
  process.exit(1);
}
