# drevik's build driver: installs what is missing, configures CMake with
# Ninja and builds. `make test SANITIZE=1` runs the tests under ASan+UBSan.
SANITIZE ?=
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_FLAGS += -DDREVIK_SANITIZE=ON
else
BUILD_DIR ?= build
endif
JOBS ?= $(shell nproc)
COMMAND_DIR := $(BUILD_DIR)/cmd/drevik

.PHONY: all deps configure build test drevik demo
all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The fuzz smoke run, then the unit, end-to-end and stress tests (CTest's
# summary is the last line).
test: build
	@$(MAKE) --no-print-directory fuzz
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# `make drevik EMAIL=… PASSWORD=…` builds the tool and runs it with
# -email and -password. The values reach it unchanged: taken raw with
# $(value …), so make expands nothing in them, and handed over through the
# environment, so no shell reads them as code. Build output goes to
# standard error; standard output holds only the tool's own lines.
drevik: export DREVIK_EMAIL = $(value EMAIL)
drevik: export DREVIK_PASSWORD = $(value PASSWORD)
drevik: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target drevik >&2
	@exec $(COMMAND_DIR)/drevik -email="$$DREVIK_EMAIL" -password="$$DREVIK_PASSWORD"

# Creates an account in a throw-away database made from schema.sql and
# shows the success line; the database is removed afterwards.
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target drevik make_database >&2
	@dir=$$(mktemp -d) && trap 'rm -rf "$$dir"' EXIT && \
	  $(COMMAND_DIR)/make_database "$$dir/demo.db" schema.sql && \
	  DATABASE_FILE="$$dir/demo.db" $(COMMAND_DIR)/drevik -email=demo@example.com -password='demo password'

# The speed and memory figures (bench/README.md); not part of the tests.
.PHONY: bench
bench: build
	@bench/run $(BUILD_DIR)

# The libFuzzer smoke run: every target for FUZZ_SECONDS on its seeds and
# kept regressions, all targets at once.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 20
FUZZ_TARGETS := options dsn timetext

.PHONY: fuzz
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DDREVIK_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	@scripts/fuzz-smoke $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Every test but the `stress` label under valgrind's memcheck, the programs
# that the end-to-end tests start included; not part of `make test`.
.PHONY: memcheck
memcheck: build
	@scripts/memcheck $(BUILD_DIR)
