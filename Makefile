# Entry points: make demo, make test, make bench, make lint, make package.
# Each installs what is missing of its own set first (scripts/install-deps.sh):
# the demo only what building and running needs, the tests everything.

JOBS ?= $(shell nproc)
CMAKE_FLAGS := -G Ninja -Wno-dev
TEST_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DBRINDLO_TEST_BUILD=ON -DBRINDLO_DEBUG_LOG=ON
# A case that fails once fails the suite: a rerun would hide real faults.
CTEST := ctest --output-on-failure --timeout 900 -j $(JOBS)
WITH_DISPLAY := tests/with-display.sh
RELEASE_BIN := $(CURDIR)/build/release/brindlo
PACKAGE_DIR := $(CURDIR)/build/release/packages
DEP_SETS := run package bench lint fuzz windows test
SANITIZER_ENV := ASAN_OPTIONS=abort_on_error=0:detect_odr_violation=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: all deps $(addprefix deps-,$(DEP_SETS)) page-deps build release package test test-normal test-asan test-tsan test-fuzz test-windows windows fuzz fuzz-build demo bench lint format screenshots clean

all: build

deps: deps-test

$(addprefix deps-,$(DEP_SETS)):
	@scripts/install-deps.sh $(@:deps-%=%)

# The page's test tools (Playwright, axe-core), exactly as the lock file says.
node_modules/.package-lock.json: package-lock.json | deps-test
	npm ci --no-audit --no-fund --loglevel=error

page-deps: node_modules/.package-lock.json

build/test/build.ninja: | deps-test
	cmake -S . -B build/test $(CMAKE_FLAGS) $(TEST_FLAGS)
# The checking trees compile the back end in batches (BRINDLO_UNITY).
build/asan/build.ninja: | deps-test
	cmake -S . -B build/asan $(CMAKE_FLAGS) $(TEST_FLAGS) -DBRINDLO_SANITIZE=address -DBRINDLO_UNITY=ON
build/tsan/build.ninja: | deps-test
	cmake -S . -B build/tsan $(CMAKE_FLAGS) $(TEST_FLAGS) -DBRINDLO_SANITIZE=thread -DBRINDLO_UNITY=ON
build/release/build.ninja: | deps-run
	cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
# libFuzzer needs clang; clang's own extra warnings stay warnings here.
FUZZ_FLAGS := $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF -DBRINDLO_SANITIZE=fuzzer -DBRINDLO_WERROR=OFF -DBRINDLO_UNITY=ON
build/fuzz/build.ninja: | deps-fuzz
	cmake -S . -B build/fuzz $(FUZZ_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
# make test's short runs: unoptimised, which builds in half the time.
build/fuzz-quick/build.ninja: | deps-fuzz
	cmake -S . -B build/fuzz-quick $(FUZZ_FLAGS) -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-gline-tables-only

build: build/test/build.ninja
	cmake --build build/test -j $(JOBS)

release: build/release/build.ninja
	cmake --build build/release -j $(JOBS)

# The .deb (CPack) and the per-user .run installer, in build/release/packages.
package: deps-package release
	cmake --build build/release -j $(JOBS) --target package run_installer

# The whole suite once, under ASan+UBSan: a plain debug tree would add no
# check the instrumented one lacks, and building everything twice does not fit
# a small machine's time (test-normal runs it there while working). The
# GUI-free concurrency suites once more under TSan (GTK itself is not
# instrumented), each fuzz target briefly, and the Windows suites under Wine.
test: deps-test page-deps
	$(MAKE) --no-print-directory test-asan test-tsan test-fuzz test-windows

test-normal: build release package page-deps
	BRINDLO_RELEASE_BINARY=$(RELEASE_BIN) BRINDLO_PACKAGE_DIR=$(PACKAGE_DIR) $(WITH_DISPLAY) $(CTEST) --test-dir build/test

test-asan: release package page-deps build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)
	BRINDLO_RELEASE_BINARY=$(RELEASE_BIN) BRINDLO_PACKAGE_DIR=$(PACKAGE_DIR) $(SANITIZER_ENV) $(WITH_DISPLAY) $(CTEST) --test-dir build/asan

test-tsan: build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS) --target concurrency_suites
	$(SANITIZER_ENV) $(CTEST) --test-dir build/tsan -L concurrency

# The Windows build (mingw-w64): brindlo.exe and the back-end suites, which
# test-windows runs under Wine. scripts/cross-deps.sh installs the toolchain
# and builds the libraries once into a prefix outside the work tree.
# Asserts on, no debug info: the static programs' debug info made linking most
# of the build's time, and -O1 objects are a tenth the size of -O0's.
WINDOWS_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DBRINDLO_TEST_BUILD=ON -DBRINDLO_DEBUG_LOG=ON
# The Linux tree that builds the command line's driver under Wine (below): one
# make test builds anyway.
WINE_CLI_TREE ?= build/asan
windows:
	prefix=$$(scripts/cross-deps.sh) && \
	cmake -S . -B build/windows $(CMAKE_FLAGS) $(WINDOWS_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DBRINDLO_CROSS_PREFIX="$$prefix" -DBRINDLO_WINE_CLI_TESTS=$(CURDIR)/$(WINE_CLI_TREE)/tests/wine/wine_cli_tests >/dev/null
	cmake --build build/windows -j $(JOBS)

# The command line's test under Wine is a Linux program, beside the cloud.
test-windows: windows $(WINE_CLI_TREE)/build.ninja
	cmake --build $(WINE_CLI_TREE) -j $(JOBS) --target wine_cli_tests
	$(SANITIZER_ENV) $(CTEST) --test-dir build/windows

# Each fuzz target for FUZZ_SECONDS (10 in make test, 600 in make fuzz) over
# its corpus in fuzz/corpus; a crash fails the run and is saved under
# build/fuzz/fuzz/work/<target>/ (build/fuzz-quick/... in make test).
fuzz-build: build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets

test-fuzz: build/fuzz-quick/build.ninja
	cmake --build build/fuzz-quick -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=10 ctest --test-dir build/fuzz-quick/fuzz --output-on-failure -j $(JOBS)

FUZZ_SECONDS ?= 600
fuzz: deps-fuzz fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir build/fuzz/fuzz --output-on-failure -j $(JOBS)

# The demo's GoPro login page is the simulated cloud's, plain http on this
# machine, which release builds refuse: the demo has a build of its own.
build/demo-app/build.ninja: | deps-run
	cmake -S . -B build/demo-app $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBRINDLO_LOOPBACK_LOGIN=ON

demo: deps-run build/demo-app/build.ninja
	cmake --build build/demo-app -j $(JOBS) --target brindlo brindlo-devcloud
	scripts/demo.sh

bench: deps-bench release
	cmake --build build/release -j $(JOBS) --target shell_bench archive_fetch catalogue_bench unpack_bench \
		parallel_bench brindlo-devcloud startup_bench bare_webkit cli_bench folder_check_bench
	$(WITH_DISPLAY) build/release/startup_bench $(RELEASE_BIN) build/release/bare_webkit resources
	build/release/shell_bench
	build/release/catalogue_bench build/release/tools/devcloud/brindlo-devcloud
	build/release/cli_bench $(RELEASE_BIN)
	build/release/folder_check_bench
	build/release/unpack_bench
	build/release/parallel_bench build/release/tools/devcloud/brindlo-devcloud
	/usr/bin/python3 bench/archive_bench.py build/release
	$(WITH_DISPLAY) /usr/bin/python3 bench/idle_bench.py build/release

lint: deps-lint build
	scripts/lint.sh build/test

# PNGs of the main states in English and Japanese, for the README.
screenshots: page-deps
	node tools/screenshots/take.js docs/screenshots

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build

# Reliability in figures: every cloud fault at every point of a run, and files
# written while the process is killed. Fails when any figure shows a fault.
.PHONY: faults
faults: build/test/build.ninja
	cmake --build build/test -j $(JOBS) --target fault_matrix killed_writes
	build/test/tests/reliability/fault_matrix; matrix=$$?; \
	build/test/tests/reliability/killed_writes; killed=$$?; \
	test $$matrix -eq 0 && test $$killed -eq 0
