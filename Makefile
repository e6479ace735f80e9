# The one entry point: deps, build, run, test, bench, fuzz.
JOBS ?= $(shell nproc)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
FUZZ_DIR := build/fuzz
PROGRAM_DIR := $(CURDIR)/build/pellicorn
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5

.PHONY: deps build run test bench fuzz fuzz-smoke clean

deps:
	@sh tools/deps.sh

build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DYOLT_PROGRAM_DIR=$(PROGRAM_DIR) -DYOLT_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# SDL opens the display, closes it and opens it again; a server that resets when its last
# client leaves (Xvfb's default) refuses that second connection now and then.
run: build
	@if [ -n "$$DISPLAY" ]; then $(PROGRAM_DIR)/pellicorn; \
	else xvfb-run -a -s "-noreset -screen 0 1024x768x24" $(PROGRAM_DIR)/pellicorn; fi

test: deps
	cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYOLT_SANITIZE=ON \
	  -DYOLT_BENCH=OFF
	cmake --build $(DEBUG_DIR) -j $(JOBS)
	cd $(DEBUG_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz-smoke

bench: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DYOLT_PROGRAM_DIR=$(PROGRAM_DIR) -DYOLT_TESTS=OFF -DYOLT_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(RELEASE_DIR)/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

$(FUZZ_DIR)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DYOLT_FUZZ=ON

fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	sh tools/run-fuzz.sh $(FUZZ_DIR)/fuzz $(FUZZ_SECONDS)

fuzz-smoke: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	sh tools/run-fuzz.sh $(FUZZ_DIR)/fuzz $(FUZZ_SMOKE_SECONDS)

clean:
	rm -rf build
