# The two commands a new user needs: `make run` and `make test`.
BUILD_DIR ?= build
TEST_DIR  ?= build-test
JOBS      ?= $(shell nproc)
WORLD     ?= examples/world

FUZZ_DIR  ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all setup build test run bench bench-lpc bench-db bench-files fuzz clean

all: build

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DBUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: setup
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DSANITIZE=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@bash scripts/check_tree_unchanged.sh snapshot $(abspath $(TEST_DIR))/tree_status_before
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)
	@bash scripts/check_tree_unchanged.sh check $(abspath $(TEST_DIR))/tree_status_before

run: build
	cd $(WORLD) && $(abspath $(BUILD_DIR))/bin/driver config.cfg

bench: build
	@for b in $(BUILD_DIR)/bin/bench_*; do echo "== $$b"; $$b; done

# LPC programs through the driver against the same work in Lua 5.4.
bench-lpc: build
	@python3 bench/run_lpc.py --driver $(BUILD_DIR)/bin/driver
	@python3 bench/run_timing.py --driver $(BUILD_DIR)/bin/driver

# db_exec/db_fetch beside the sqlite3 command doing the same work.
bench-db: build
	@python3 bench/db/run_db.py --driver $(BUILD_DIR)/bin/driver

# File efuns (save/restore, read_file) beside gzip and cat of the same bytes.
bench-files: build
	@python3 bench/run_files.py --driver $(BUILD_DIR)/bin/driver

# Each fuzz target of fuzz/ for FUZZ_SECONDS, one after the other (clang and
# libFuzzer); FUZZ_TARGETS="compile config" picks some.
fuzz:
	@bash scripts/setup.sh --fuzz
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DSANITIZE=ON -DFUZZ=ON -DBUILD_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@bash scripts/run_fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR) $(TEST_DIR) $(FUZZ_DIR)
