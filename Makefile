# Sonavel: `make run ARGS=...` runs the program, `make test` runs every test.
BUILD ?= build
TSAN_BUILD ?= build-tsan
ASAN_BUILD ?= build-asan
FUZZ_SECONDS ?= 60
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
XVFB = xvfb-run -a -s "-screen 0 1280x800x24 -noreset"

.PHONY: all deps configure build run test test-tsan test-asan fuzz bench format clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

# Only what the program needs: no test suite or benchmark is built first.
run: configure
	cmake --build $(BUILD) --target brimble-dictate
	./$(BUILD)/brimble-dictate $(ARGS)

# Tests that need a display share one Xvfb; tests that need servers start them.
test: build
	$(XVFB) ctest --test-dir $(BUILD) --output-on-failure --timeout 300
	$(MAKE) test-tsan
	$(MAKE) test-asan

# The threaded suites again under ThreadSanitizer (that build holds only them).
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSONAVEL_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) --target tsan_tests
	ctest --test-dir $(TSAN_BUILD) --output-on-failure --timeout 300

# The suites again under AddressSanitizer and UndefinedBehaviorSanitizer, built by clang
# with the fuzzers, whose seeds are replayed too (the end-to-end runs are not repeated).
# LeakSanitizer passes over what fontconfig and ALSA's plugins keep (tests/support/lsan.supp).
ASAN_ENV = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp:print_suppressions=0
ASAN_CONFIGURE = cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSONAVEL_SANITIZE=address $(CMAKE_FLAGS)

test-asan: deps
	$(ASAN_CONFIGURE)
	cmake --build $(ASAN_BUILD) --target asan_tests
	$(ASAN_ENV) $(XVFB) ctest --test-dir $(ASAN_BUILD) --output-on-failure --timeout 300 -LE e2e

# Each harness for FUZZ_SECONDS; new inputs and crashes go to $(ASAN_BUILD)/fuzz-finds/.
fuzz: deps
	$(ASAN_CONFIGURE)
	cmake --build $(ASAN_BUILD) --target fuzzers
	$(ASAN_ENV) bash fuzz/run.sh $(ASAN_BUILD)/fuzz $(FUZZ_SECONDS) $(ASAN_BUILD)/fuzz-finds

bench: build
	cmake --build $(BUILD) --target benchmarks
	for b in $(BUILD)/bench/*_bench; do $$b --benchmark_min_time=0.2; done

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(ASAN_BUILD)
