# The two commands of the README: `make demo` and `make test`.
# Both first make sure the Debian packages the build needs are installed.
# `make install` (PREFIX, DESTDIR) and `make package` (a .deb in $(BUILD)/)
# copy what `make build` built.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
DESTDIR    ?=
PACKAGES   := cmake g++ make pkg-config libgtest-dev libgmock-dev libsqlite3-dev sqlite3 \
              libvterm-dev libbenchmark-dev tmux groff-base man-db dpkg-dev
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# The build's own make runs inside this one: no "Entering directory" lines.
MAKEFLAGS  += --no-print-directory

.PHONY: all deps build test demo install package asan fuzz bench bench-speed bench-import clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

# Our own builds fail on a warning (CORVANE_WERROR).
build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The build runs quietly (its output in $(BUILD)/demo-build.log, shown when it
# fails), then the demo.
demo: deps
	@echo "building (log in $(BUILD)/demo-build.log)..."
	@mkdir -p $(BUILD)
	@{ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON && \
	   cmake --build $(BUILD) -j $(JOBS); } >$(BUILD)/demo-build.log 2>&1 || \
	  { cat $(BUILD)/demo-build.log; echo "demo: the build failed (log above)"; exit 1; }
	@bash scripts/demo.sh $(BUILD)

# Programs, library, headers, pkg-config and CMake files, manual pages and the
# README into $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package of the same files (prefix /usr): $(BUILD)/corvane_*.deb.
package: build
	cd $(BUILD) && cpack -G DEB

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer targets (clang and Debian's libclang-rt-14-dev).
fuzz: deps
	@dpkg -s clang libclang-rt-14-dev >/dev/null 2>&1 || { $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq clang libclang-rt-14-dev; }
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON -DCORVANE_WERROR=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bash bench/run.sh $(BUILD)

# plova's exports and open against SQLite's own scan (several minutes).
bench-speed: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bash bench/speed.sh $(BUILD)

# userfile import beside sqlite3 .import, 100,000 and 1,000,000 users (a few minutes).
bench-import: build
	bash bench/import.sh $(BUILD)

# The long crash run: CRASH_RUNS children on one record file, each killed
# at a random moment (a third of them also meet a random SQLite fault); the
# file is checked after every kill. CRASH_SEED repeats a run.
CRASH_RUNS ?= 2000
CRASH_SEED ?=
crash: build
	CORVANE_CRASH_RUNS=$(CRASH_RUNS) CORVANE_CRASH_SEED=$(CRASH_SEED) \
	  TMPDIR=$$([ -d /dev/shm ] && echo /dev/shm || echo /tmp) \
	  $(BUILD)/tests/recman_test_crash --gtest_filter=Crash.LongRandomRun

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
