# Entry points: make demo, make test, make bench, make lint.
# Each installs what is missing first (scripts/install-deps.sh).

JOBS ?= $(shell nproc)
CMAKE_FLAGS := -G Ninja -Wno-dev
TEST_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DBRINDLO_TEST_BUILD=ON -DBRINDLO_DEBUG_LOG=ON
# A case that fails is run once more before it fails the suite: loopback
# servers under a fully loaded machine now and then miss a beat. A case that
# fails twice is a real failure.
CTEST := ctest --output-on-failure --timeout 900 -j $(JOBS) --repeat until-pass:2
WITH_DISPLAY := tests/with-display.sh
RELEASE_BIN := $(CURDIR)/build/release/brindlo
SANITIZER_ENV := ASAN_OPTIONS=abort_on_error=0:detect_odr_violation=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: all deps page-deps build release test test-normal test-asan test-tsan demo bench lint format screenshots clean

all: build

deps:
	@scripts/install-deps.sh

# The page's test tools (Playwright, axe-core), exactly as the lock file says.
node_modules/.package-lock.json: package-lock.json | deps
	npm ci --no-audit --no-fund --loglevel=error

page-deps: node_modules/.package-lock.json

build/test/build.ninja: | deps
	cmake -S . -B build/test $(CMAKE_FLAGS) $(TEST_FLAGS)
build/asan/build.ninja: | deps
	cmake -S . -B build/asan $(CMAKE_FLAGS) $(TEST_FLAGS) -DBRINDLO_SANITIZE=address
build/tsan/build.ninja: | deps
	cmake -S . -B build/tsan $(CMAKE_FLAGS) $(TEST_FLAGS) -DBRINDLO_SANITIZE=thread
build/release/build.ninja: | deps
	cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

build: build/test/build.ninja
	cmake --build build/test -j $(JOBS)

release: build/release/build.ninja
	cmake --build build/release -j $(JOBS)

# The whole suite, then again under ASan+UBSan; the GUI-free concurrency
# suites once more under TSan (GTK itself is not instrumented).
test: deps page-deps
	$(MAKE) --no-print-directory test-normal test-asan test-tsan

test-normal: build release page-deps
	BRINDLO_RELEASE_BINARY=$(RELEASE_BIN) $(WITH_DISPLAY) $(CTEST) --test-dir build/test

# The page suite does not depend on how the back end was built: once is enough.
test-asan: build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)
	$(SANITIZER_ENV) $(WITH_DISPLAY) $(CTEST) --test-dir build/asan -LE page

test-tsan: build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS)
	$(SANITIZER_ENV) $(CTEST) --test-dir build/tsan -L concurrency

demo: deps release
	cmake --build build/release -j $(JOBS) --target brindlo-devcloud
	scripts/demo.sh

bench: deps release
	cmake --build build/release -j $(JOBS) --target shell_bench archive_fetch catalogue_bench brindlo-devcloud
	build/release/shell_bench
	build/release/catalogue_bench build/release/tools/devcloud/brindlo-devcloud
	/usr/bin/python3 bench/archive_bench.py build/release
	$(WITH_DISPLAY) /usr/bin/python3 bench/idle_bench.py build/release

lint: build
	scripts/lint.sh build/test

# PNGs of the main states in English and Japanese, for the README.
screenshots: page-deps
	node tools/screenshots/take.js docs/screenshots

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
