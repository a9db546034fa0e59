# The page (ui/): its tests, and a build into ui/dist for working on the page alone. Called from
# the top Makefile as
#   make -C ui -f ../scripts/ui.mk test BUILD=build   (type check and Vitest, then the page in Chromium)
# The build of vorda makes the page itself (into $(BUILD)/page, which it embeds); the page tests run
# that page against the real core, `vorda-dev serve` of the same build. Both must be built first
# (`make test` does); there is no stand-in for the core.

NPM ?= npm
BUILD ?= build
JOBS ?= $(shell ../scripts/cores)
# Page test files run side by side, each in a process of its own with its own core (`vorda-dev
# serve` on a fresh data folder) and its own Chromium: one per core, and four on smaller machines.
# Each Chromium runs several busy threads: on 8 cores the 23 files took 402 s at 8 at once (load
# about 35), 429 s at 10 and 478 s at 16 (load 60 to 78), where waits of 20 to 45 s for a drawn
# frame or a toast ran out. The largest files start first, so no long one is left running alone
# at the end.
E2E_JOBS ?= $(shell j=$(JOBS); echo $$(( j > 4 ? j : 4 )))
# The most one page test file may take, all its tests and its core's stop included: a file that
# hangs (a core whose exit never ends, a wait that never returns) fails when it runs out, and its
# cores go with it, rather than holding the whole run until CI stops it. The longest file took
# 7 minutes on two cores under a CPU load of their own (make test STRESS=1). Left out where
# Node.js lacks the option (before 20.11).
E2E_FILE_LIMIT_MS ?= 1800000
E2E_LIMIT := $(shell node --test-timeout=1 -e 0 >/dev/null 2>&1 && echo --test-timeout=$(E2E_FILE_LIMIT_MS))
VORDA_DEV ?= $(abspath ../$(BUILD)/vorda-dev)
VORDA_UI_DIST ?= $(abspath ../$(BUILD)/page)
export VORDA_DEV VORDA_UI_DIST

.PHONY: deps dist test unit e2e core

deps:
	@if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.setup-stamp ]; then \
	  $(NPM) ci --no-audit --no-fund --loglevel=error && touch node_modules/.setup-stamp; fi

dist: deps
	npx tsc -p tsconfig.json --noEmit
	npx vite build --logLevel warn

unit: deps
	npx tsc -p tsconfig.json --noEmit
	npx vitest run --maxWorkers=$(JOBS) --minWorkers=1

core:
	@[ -x "$(VORDA_DEV)" ] || { echo "page tests: no vorda-dev at $(VORDA_DEV): build it first (make build)" >&2; exit 1; }
	@[ -f "$(VORDA_UI_DIST)/index.html" ] || { echo "page tests: no built page at $(VORDA_UI_DIST): build vorda first (make build)" >&2; exit 1; }

e2e: deps core
	@echo "page tests against $(VORDA_DEV) serve, page $(VORDA_UI_DIST), $(E2E_JOBS) files at once"
	node --test --test-concurrency=$(E2E_JOBS) $(E2E_LIMIT) $$(ls -S e2e/*.test.mjs)

test: unit e2e
