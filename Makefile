# make run   - install what is missing, build (release) and start Tarnwick
# make test  - install what is missing, build (debug, sanitizers) and run every test
# make bench - build (release) and run the benchmarks
# make bundle - build (release) Tarnwick.app and its release archive and manifest in build/bundle

JOBS ?= $(shell nproc)

.PHONY: setup run test bench bundle build-release build-debug

setup:
	@scripts/setup

build-release: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-debug: setup
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

run: build-release
	./build/release/app/tarnwick

test: build-debug
	ctest --preset debug -j $(JOBS)
	cd ui && npm run typecheck && npm test

bench: build-release
	@set -e; for b in build/release/bench/*_bench; do \
	  [ -x "$$b" ] || continue; \
	  case "$$b" in \
	    *window_bench) xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session "$$b" ;; \
	    *) "$$b" ;; \
	  esac; \
	done
	cd ui && node bench/workspace_event.mjs && node bench/conversation.mjs

bundle: build-release
	scripts/bundle build/release build/bundle
