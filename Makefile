# The two commands people use:
#   make demo   build the library and the command-line program (nothing else) and run the main
#               job against the built-in emulated camera
#   make test   build everything and run the whole test suite
# Each target first installs the Debian packages it needs, and only those, when run as root
# (otherwise it names them): tools/install-deps.sh.
#   make bench         build the benchmarks alone and run them
#   make deb           the .deb packages, in build-deb/packages/ (libkavlo1, libkavlo-dev, kavlo)
#   make check-install the .deb and cmake --install checked from a fresh build, with examples/
#   make windows       cross-build the Windows control Kavlo.ocx into build-win64/ and build-win32/
#   make wine-test     build both and test them under Wine (tools/wine-tests.sh)
#   make format-check  list the C++ files that differ from .clang-format (make format rewrites them)
#   make valgrind      the end-to-end tests with every kavlo process under valgrind
#   make fuzz-long     every fuzz target for 10 million executions
# WERROR=ON makes compiler warnings errors (CI does so); a plain build only shows them.

BUILD      ?= build
SAN_BUILD  ?= build-sanitize
DEB_BUILD  ?= build-deb
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
WERROR     ?= OFF

# Configures build folder $(1) with the options that follow; the generator is chosen only when
# the folder is new, so an existing folder keeps its own.
configure = cmake -S . -B $(1) $(if $(wildcard $(1)/CMakeCache.txt),,$(GENERATOR)) \
  -DKAVLO_WERROR=$(WERROR)
# Options $(2) given only when folder $(1) is new: make demo in a new folder leaves out the tests
# and benchmarks, and keeps them in a folder where make test has built them.
when_new = $(if $(wildcard $(1)/CMakeCache.txt),,$(2))

.PHONY: all deps build test demo bench deb check-install test-sanitize fuzz fuzz-build fuzz-long \
  valgrind windows wine-test format-check format clean

all: build

deps:
	@sh tools/install-deps.sh test

build:
	@sh tools/install-deps.sh test
	$(call configure,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVLO_TESTS=ON -DKAVLO_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo:
	@sh tools/install-deps.sh demo
	$(call configure,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(call when_new,$(BUILD),-DKAVLO_TESTS=OFF -DKAVLO_BENCH=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target kavlo_cli_main
	@sh tools/run-demo.sh $(BUILD)

# Every benchmark, each printing its figures against the target it is measured for; all of them
# run, and the last line names those that missed a target (exit 2) or could not run.
bench:
	@sh tools/install-deps.sh bench
	$(call configure,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVLO_BENCH=ON \
	  $(call when_new,$(BUILD),-DKAVLO_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target kavlo_benchmarks
	@missed=""; failed=""; \
	for b in $(BUILD)/bench_*; do \
	  echo "== $$b"; $$b; rc=$$?; \
	  if [ $$rc -eq 2 ]; then missed="$$missed $${b##*/}"; elif [ $$rc -ne 0 ]; then failed="$$failed $${b##*/}"; fi; \
	done; \
	echo "== targets missed:$${missed:- none}; could not run:$${failed:- none}"; \
	test -z "$$missed$$failed"

# The Debian packages, built for /usr (so that the library goes to the multiarch folder).
deb:
	@sh tools/install-deps.sh package
	$(call configure,$(DEB_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DKAVLO_TESTS=OFF -DKAVLO_BENCH=OFF -DKAVLO_MANPAGE=ON
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/packages/*.deb

check-install:
	JOBS=$(JOBS) WERROR=$(WERROR) bash tools/check-install.sh

test-sanitize:
	@sh tools/install-deps.sh test
	$(call configure,$(SAN_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DKAVLO_SANITIZE=ON -DKAVLO_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Every fuzz target (clang's libFuzzer, with ASan and UBSan, at -O1), each run for FUZZ_SECONDS
# from the seeds the build makes (fuzz/seeds/, with the emulated camera) and its corpus so far
# (tools/fuzz.sh). fuzz-long runs each for FUZZ_LONG_RUNS executions over FUZZ_LONG_JOBS processes.
FUZZ_BUILD     ?= build-fuzz
FUZZ_SECONDS   ?= 15
FUZZ_LONG_RUNS ?= 10000000
FUZZ_LONG_JOBS ?= 4
fuzz-build:
	@sh tools/install-deps.sh fuzz
	CXX=clang++ $(call configure,$(FUZZ_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DKAVLO_FUZZ=ON -DKAVLO_TESTS=OFF -DKAVLO_BENCH=OFF -DKAVLO_TOOLS=OFF -DKAVLO_EMULATOR=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	@sh tools/fuzz.sh $(FUZZ_BUILD) seconds $(FUZZ_SECONDS)

fuzz-long: fuzz-build
	@sh tools/fuzz.sh $(FUZZ_BUILD) runs $(FUZZ_LONG_RUNS) $(FUZZ_LONG_JOBS)

# The end-to-end tests with every kavlo process they start (the program and kavlo emulate) under
# valgrind: no invalid access, no bytes definitely or indirectly lost (tools/valgrind-e2e.sh).
valgrind: build
	@sh tools/valgrind-e2e.sh $(BUILD) $(JOBS)

windows:
	@sh tools/install-deps.sh windows
	$(call configure,build-win64) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build build-win64 -j $(JOBS)
	$(call configure,build-win32) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build build-win32 -j $(JOBS)

wine-test:
	JOBS=$(JOBS) KAVLO_WERROR=$(WERROR) bash tools/wine-tests.sh

# Every C++ file formatted with .clang-format (clang-format 14): format-check lists those that
# differ and fails; format rewrites them.
format-check:
	@sh tools/format-check.sh

format:
	@sh tools/format-check.sh --fix

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD) build-win64 build-win32
