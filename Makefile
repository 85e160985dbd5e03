# Zarev Viewer: build, run, test and benchmark.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CTEST_ARGS ?= -LE slow

.PHONY: deps configure build run test test-fast bench clean

deps:
	@bash scripts/deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure: $(BUILD_DIR)/build.ninja

build: deps configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/src/zarev-viewer

# Every test, the slow crash-injection suite included.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Only the fast suites, for the edit-compile loop.
test-fast: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench: deps
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target zarev_bench
	$(BUILD_DIR)-bench/bench/zarev_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench
