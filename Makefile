# The two commands of the README: `make demo` and `make test`.
# Both first make sure the Debian packages the build needs are installed.
# `make install` (PREFIX, DESTDIR) copies what `make build` built;
# `make package` builds the Debian packages in a build folder of its own,
# as a packager does: $(PACKAGE_BUILD)/corvane_*.deb and corvane-dev_*.deb.

BUILD         ?= build
ASAN_BUILD    ?= build-asan
FUZZ_BUILD    ?= build-fuzz
PACKAGE_BUILD ?= build-package
JOBS          ?= $(shell nproc)
PREFIX        ?= /usr/local
DESTDIR       ?=
# What builds the programs and the library; what the tests, benchmarks and
# manual-page checks add; what making and checking the packages adds.
BUILD_PACKAGES   := cmake g++ make libsqlite3-dev
TEST_PACKAGES    := pkg-config libgtest-dev libgmock-dev sqlite3 libvterm-dev libbenchmark-dev \
                    tmux groff-base man-db dpkg-dev
PACKAGE_PACKAGES := dpkg-dev file lintian
SUDO          := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# The build's own make runs inside this one: no "Entering directory" lines.
MAKEFLAGS     += --no-print-directory

# Installs whichever of the packages named are missing.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

# The packages' build takes Debian's build flags, all hardening on.
DPKG_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

.PHONY: all deps package-deps build test demo install package asan fuzz bench bench-speed \
        bench-import crash clean

all: build

deps:
	$(call install_missing,$(BUILD_PACKAGES) $(TEST_PACKAGES))

package-deps:
	$(call install_missing,$(BUILD_PACKAGES) $(PACKAGE_PACKAGES))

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
# documents into $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian packages, built as a packager builds: a build folder of its own
# for prefix /usr, Debian's build flags, no tests (so no GoogleTest, libvterm
# or Google Benchmark), warnings left as warnings; then lintian on both.
package: package-deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBUILD_TESTING=OFF -DCORVANE_WERROR=OFF \
	  -DCMAKE_C_FLAGS="$$($(DPKG_FLAGS) CPPFLAGS) $$($(DPKG_FLAGS) CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(DPKG_FLAGS) CPPFLAGS) $$($(DPKG_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DPKG_FLAGS) LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$$($(DPKG_FLAGS) LDFLAGS)" >/dev/null
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && rm -f *.deb && cpack -G DEB
	lintian -EvIL +pedantic $(PACKAGE_BUILD)/*.deb | tee $(PACKAGE_BUILD)/lintian.txt
	@! grep -E '^[EW]: ' $(PACKAGE_BUILD)/lintian.txt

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
# file is checked after every kill. CRASH_SEED repeats a run. Then as many
# children running transactions over three files, each killed at a random
# moment; the three files are checked after every kill.
CRASH_RUNS ?= 2000
CRASH_SEED ?=
crash: build
	CORVANE_CRASH_RUNS=$(CRASH_RUNS) CORVANE_CRASH_SEED=$(CRASH_SEED) \
	  TMPDIR=$$([ -d /dev/shm ] && echo /dev/shm || echo /tmp) \
	  $(BUILD)/tests/recman_test_crash --gtest_filter=Crash.LongRandomRun
	CORVANE_CRASH_RUNS=$(CRASH_RUNS) \
	  TMPDIR=$$([ -d /dev/shm ] && echo /dev/shm || echo /tmp) \
	  $(BUILD)/tests/recman_test_crash_transactions --gtest_filter='EndOverFiles.AKill*'

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
