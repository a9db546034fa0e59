# The page (ui/): build it into ui/dist and run its tests. Called from the top Makefile as
#   make -C ui -f ../scripts/ui.mk test     (Vitest, then the built page in Chromium)
#   make -C ui -f ../scripts/ui.mk dist     (the built page only)
# Set VORDA_DEV to a vorda-dev program to run the page tests against the real core.

NPM ?= npm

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
	node --test --test-concurrency=1 e2e/

test: unit e2e
