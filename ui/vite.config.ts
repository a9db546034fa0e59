/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const appConfig = JSON.parse(readFileSync(fileURLToPath(new URL("../config/app.json", import.meta.url)), "utf8"));

/** The built page carries the configuration's content security policy. */
function contentSecurityPolicy(): Plugin {
  // A policy delivered in the document cannot name the frames that may embed it; the shell sends that one.
  const policy = String(appConfig.security.contentSecurityPolicy)
    .split(";")
    .map((d) => d.trim())
    .filter((d) => d !== "" && !d.startsWith("frame-ancestors"))
    .join("; ");
  return {
    name: "vorda-csp",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: () => [
        { tag: "meta", attrs: { "http-equiv": "Content-Security-Policy", content: policy }, injectTo: "head-prepend" },
      ],
    },
  };
}

export default defineConfig({
  plugins: [react(), contentSecurityPolicy()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { port: 5173, strictPort: true, fs: { allow: [".."] } },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // A hang guard, not a speed check: tests that walk a clip or a reply through the bridge on real
    // timers take several seconds in jsdom on a busy two-core machine.
    testTimeout: 20_000,
  },
});
