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

.PHONY: all deps build test
all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
