# The page (ui/): build it into ui/dist and run its tests. Called from the top Makefile as
#   make -C ui -f ../scripts/ui.mk test     (Vitest, then the built page in Chromium)
#   make -C ui -f ../scripts/ui.mk dist     (the built page only)
# The page tests run against the real core (`vorda-dev serve`) when VORDA_DEV names a vorda-dev
# program that has it; by default the one in ../build when it was built with it, else the small
# contract server in e2e/.

NPM ?= npm
BUILD ?= build
VORDA_DEV ?= $(shell d="$(abspath ../$(BUILD)/vorda-dev)"; [ -x "$$d" ] && "$$d" 2>&1 | grep -q "vorda-dev serve" && echo "$$d")
export VORDA_DEV

.PHONY: deps dist test unit e2e

deps:
	@if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.setup-stamp ]; then \
	  $(NPM) ci --no-audit --no-fund --loglevel=error && touch node_modules/.setup-stamp; fi

dist: deps
	npx tsc -p tsconfig.json --noEmit
	npx vite build --logLevel warn

unit: deps
	npx vitest run

e2e: dist
	@echo "page tests against $(if $(VORDA_DEV),$(VORDA_DEV) serve,the contract server)"
	node --test --test-concurrency=1 e2e/

test: unit e2e
