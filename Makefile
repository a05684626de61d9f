# make run    - install what running needs, build the application (release) and start Tarnwick
# make test   - install what testing needs, build everything (debug, sanitizers) and run every
#               test; prints the wall time of each phase
# make bench  - build (release) and run the benchmarks
# make bundle - build (release) Tarnwick.app and its release archive and manifest in build/bundle

JOBS ?= $(shell nproc)
PHASE := scripts/phase

.PHONY: run test bench bundle build-app build-release

run: build-app
	./build/release/app/tarnwick

test:
	@$(PHASE) --start
	@$(PHASE) setup scripts/setup test
	@$(PHASE) configure cmake --preset debug
	@$(PHASE) build cmake --build --preset debug -j $(JOBS)
	@$(PHASE) "C++ tests" ctest --preset debug -j $(JOBS) --label-exclude window
	@$(PHASE) "window tests" ctest --preset debug -j $(JOBS) --label-regex window
	@$(PHASE) "interface tests" scripts/with-node sh -c 'cd ui && npm run typecheck && npm test'
	@$(PHASE) --summary

# The application alone, in release, with only what building and running it needs.
build-app:
	@scripts/setup run
	cmake --preset release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCHMARKS=OFF
	cmake --build --preset release -j $(JOBS) --target tarnwick

build-release:
	@scripts/setup bench
	cmake --preset release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCHMARKS=ON
	cmake --build --preset release -j $(JOBS)

bench: build-release
	@set -e; for b in build/release/bench/*_bench; do \
	  [ -x "$$b" ] || continue; \
	  case "$$b" in \
	    *window_bench) xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session "$$b" ;; \
	    *) "$$b" ;; \
	  esac; \
	done
	WINDOW_E2E_SCRIPT=../../bench/window_events.py tests/e2e/run_window_e2e \
	  $$(command -v WebKitWebDriver || echo /usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebDriver) \
	  build/release/app/tarnwick build/release/window-events \
	  --make-store build/release/bench/make_user_store --bare build/release/bench/bare_window
	cd ui && ../scripts/with-node sh -c 'node bench/workspace_event.mjs && node bench/conversation.mjs'
	tests/keyring/run_with_keyring /usr/bin/python3 bench/team_day.py --host build/release/app/tarnwick-headless --fakes tests/fakes

bundle: build-app
	scripts/bundle build/release build/bundle
