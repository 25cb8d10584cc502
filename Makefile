# The two commands people use:
#   make demo   run the main job against the built-in emulated camera
#   make test   build everything and run the whole test suite
# Both install missing Debian packages first when run as root.
#   make windows     cross-build the Windows control Kavlo.ocx into build-win64/ and build-win32/
#   make wine-test   build both and test them under Wine (tools/wine-tests.sh)

BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps build test demo test-sanitize fuzz windows wine-test clean

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@sh tools/run-demo.sh $(BUILD)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKAVLO_SANITIZE=ON -DKAVLO_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Every benchmark, each printing its figures against the target it is measured for.
bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b || exit 1; done

# Every fuzz target (clang's libFuzzer, with ASan and UBSan), each run for FUZZ_SECONDS.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 15
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKAVLO_FUZZ=ON \
	  -DKAVLO_TESTS=OFF -DKAVLO_BENCH=OFF -DKAVLO_TOOLS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for f in $(FUZZ_BUILD)/*_fuzz; do \
	  echo "fuzzing $$f for $(FUZZ_SECONDS) s"; \
	  mkdir -p $$f.corpus; \
	  $$f -max_total_time=$(FUZZ_SECONDS) $$f.corpus > $$f.log 2>&1 || { tail -n 40 $$f.log; exit 1; }; \
	  tail -n 1 $$f.log; \
	done

windows:
	cmake -S . -B build-win64 $(GENERATOR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build build-win64 -j $(JOBS)
	cmake -S . -B build-win32 $(GENERATOR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build build-win32 -j $(JOBS)

wine-test:
	JOBS=$(JOBS) bash tools/wine-tests.sh

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) build-win64 build-win32
