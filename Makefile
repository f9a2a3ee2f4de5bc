# The suite's two set-up commands (make demo, make check) and their companions.
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX  ?= /usr/local
BUILD   ?= build
ASAN    ?= build-asan
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan check demo bench fuzz install package format format-check clean

all: build

deps:
	@./scripts/install-deps

# Builds show their progress compactly, warnings and errors in full (VERBOSE=1: everything).
QUIET   = ./scripts/quiet-build
MAKEFLAGS += --no-print-directory

build: deps
	@$(QUIET) "$(BUILD) (configure)" cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DSUITE_WERROR=ON $(CMAKE_FLAGS)
	@$(QUIET) "$(BUILD)" cmake --build $(BUILD) -j$(JOBS)

build-asan: deps
	@$(QUIET) "$(ASAN) (configure)" cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug \
	    -DSUITE_SANITIZE=ON -DSUITE_FUZZ=OFF -DSUITE_WERROR=ON $(CMAKE_FLAGS)
	@$(QUIET) "$(ASAN)" cmake --build $(ASAN) -j$(JOBS)

# Every test of both configurations; the sanitizer run first, so that the
# last line is the summary of the full run (unit, end-to-end and fuzz tests).
check: build build-asan
	@status=0; \
	echo "== formatting"; \
	$(MAKE) --no-print-directory format-check || status=1; \
	echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"; \
	(cd $(ASAN) && ctest -j$(JOBS) --output-on-failure --timeout 600) || status=1; \
	echo "== tests"; \
	(cd $(BUILD) && ctest -j$(JOBS) --output-on-failure --timeout 600) || status=1; \
	if [ $$status -eq 0 ]; then echo "== make check: passed (formatting, sanitizer and plain tests)"; \
	else echo "== make check: FAILED (see the failures above)"; fi; \
	exit $$status

demo: build
	@./scripts/demo $(BUILD)

bench: build
	@./bench/run $(BUILD)

# Open-ended fuzzing with fresh seeds: FUZZ_SECONDS (default 600) for each target, or for
# those named in FUZZ_TARGETS.
fuzz: build
	@./scripts/fuzz $(BUILD) $(FUZZ_TARGETS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

SOURCES_CMD = find src bench \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) -type f

# The Debian package, in $(BUILD) (vx7us_<version>_<arch>.deb).
package: build
	cd $(BUILD) && cpack -G DEB

format:
	$(SOURCES_CMD) | xargs clang-format -i

# Fails, naming the places, when a source file is not formatted as .clang-format says.
format-check:
	@$(SOURCES_CMD) | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(ASAN)
