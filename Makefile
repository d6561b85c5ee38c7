# The user's entry points. CMake does the real work; this file only picks the
# build trees and the order of things.
#   make demo   build the program and run it on the sample node in examples/
#   make test   build and run every test, plain and under ASan+UBSan
#   make bench  build optimised and run the benchmarks
#   make fuzz   build the fuzz targets with clang and run each FUZZ_SECONDS
#   make install  install the programs and manual pages under PREFIX (and DESTDIR)

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
BUILD    ?= build
ASAN     ?= build-asan
RELEASE  ?= build-release
FUZZ     ?= build-fuzz
PREFIX   ?= /usr/local
DESTDIR  ?=
FUZZ_SECONDS ?= 60
# make test runs every fuzz target this long, all at once, as a smoke test.
FUZZ_SMOKE_SECONDS ?= 5
CMAKE    ?= cmake
CTEST    ?= ctest

export ASAN_OPTIONS  ?= detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1

.PHONY: all build build-asan build-release build-fuzz demo test test-plain test-asan test-fuzz fuzz bench install clean

all: build

build:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD) -j $(JOBS)

build-asan:
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTACKON_SANITIZE=ON
	$(CMAKE) --build $(ASAN) -j $(JOBS)

build-release:
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTACKON_TESTS=OFF -DTACKON_BENCH=ON
	$(CMAKE) --build $(RELEASE) -j $(JOBS)

build-fuzz:
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTACKON_FUZZ=ON -DTACKON_TESTS=OFF
	$(CMAKE) --build $(FUZZ) -j $(JOBS)

demo: build
	@sh examples/demo.sh $(BUILD)/bin

test: test-plain test-asan test-fuzz

test-plain: build
	cd $(BUILD) && $(CTEST) --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN) && $(CTEST) --output-on-failure -j $(JOBS)

test-fuzz: build-fuzz
	@sh fuzz/run.sh $(FUZZ) $(FUZZ_SMOKE_SECONDS)

fuzz: build-fuzz
	@sh fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

install: build
	DESTDIR="$(DESTDIR)" $(CMAKE) --install $(BUILD) --prefix "$(PREFIX)"

bench: build-release
	@sh bench/run.sh $(RELEASE)

clean:
	rm -rf $(BUILD) $(ASAN) $(RELEASE) $(FUZZ)
