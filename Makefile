# The user's entry points. CMake does the real work; this file only picks the
# build trees and the order of things.
#   make demo   build the programs and run them on the sample node in examples/
#   make check  build the plain tree and run every test but the real-time ones
#   make shuffle  the same tests, each suite in one process in a random order
#   make test   build and run every test: plain, under ASan+UBSan, a short
#               run of each fuzz target, and make check's suites built for
#               aarch64 and armhf and run under qemu-user, all at once
#   make cross  the aarch64 and armhf checks alone
#   make bench  build optimised and run the benchmarks
#   make soak   sixteen nodes side by side for SOAK_SECONDS (600) of runs with
#               hostile callers, signals and kills (make test runs a short one)
#   make faults every file and descriptor call of the programs' runs failed
#               in turn with every fault (make check runs a sample)
#   make fuzz   build the fuzz targets with clang and run each FUZZ_SECONDS
#   make deb    Debian packages for this machine's architecture, arm64 and
#               armhf in build-deb/, judged by lintian, each installed into
#               a throw-away root, its demo run (under qemu-user for the
#               others), and purged
#   make install  install the stripped release programs, manual pages and the
#               sample node under PREFIX (and DESTDIR)
#   make lint   clang-format (check only), the rooms' include rule, clang-tidy and
#               cppcheck over our sources
# demo and install build only the programs and need only cmake and a C++
# compiler; the targets that build suites, benchmarks or fuzz targets, and
# lint, first run setup.sh for the packages they need.
# Warnings stop the build in the trees the test and lint targets configure
# (WERROR); a plain configure, make demo and make install leave them
# warnings, so a sysop's compiler that warns where ours does not still builds.

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
BUILD    ?= build
ASAN     ?= build-asan
RELEASE  ?= build-release
FUZZ     ?= build-fuzz
LINT_BUILD ?= build-lint
PREFIX   ?= /usr/local
DESTDIR  ?=
FUZZ_SECONDS ?= 60
# make soak runs its nodes this long; make test's short form 45 s.
SOAK_SECONDS ?= 600
# make test runs every fuzz target this long, all at once, as a smoke test.
FUZZ_SMOKE_SECONDS ?= 5
CMAKE    ?= cmake
CTEST    ?= ctest
WERROR   ?= -DTACKON_WERROR=ON
SETUP    ?= sh setup.sh
# A test that waits on the wall clock (a caller at the far end of a socket,
# the door's own timeouts, a kill at a random moment) is in a GoogleTest
# suite whose name ends in RealTime; make check leaves those out.
REALTIME ?= RealTime\.

export ASAN_OPTIONS  ?= detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1

.PHONY: soak deb cross all programs programs-release build build-asan build-release build-fuzz demo check shuffle test test-plain test-asan test-fuzz run-plain run-asan run-fuzz fuzz bench install lint lint-format lint-rooms lint-tidy lint-cppcheck lint-config lint-setup clean

all: build

# The programs alone, in the plain tree: the tree keeps the suites if a test
# target configured them, but only the programs are built.
programs:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target programs

# The programs alone, optimised, for make install.
programs-release:
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTACKON_WERROR=OFF
	$(CMAKE) --build $(RELEASE) -j $(JOBS) --target programs

# The plain tree with every suite, as the edit-and-check loop uses it.
build:
	@$(SETUP) check
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTACKON_TESTS=ON $(WERROR)
	$(CMAKE) --build $(BUILD) -j $(JOBS)

build-asan:
	@$(SETUP) check
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTACKON_SANITIZE=ON -DTACKON_TESTS=ON $(WERROR)
	$(CMAKE) --build $(ASAN) -j $(JOBS)

build-release:
	@$(SETUP) bench
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTACKON_TESTS=OFF -DTACKON_BENCH=ON
	$(CMAKE) --build $(RELEASE) -j $(JOBS)

build-fuzz:
	@$(SETUP) fuzz
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTACKON_FUZZ=ON -DTACKON_TESTS=OFF $(WERROR)
	$(CMAKE) --build $(FUZZ) -j $(JOBS)

demo: programs
	@sh examples/demo.sh $(BUILD)/bin $(CURDIR)

# The quick loop while editing: the plain suites without the real-time tests.
check: build
	cd $(BUILD) && $(CTEST) --output-on-failure -j $(JOBS) -E '$(REALTIME)'

# Each suite's tests in one process, in a new random order each time: a
# state block one test leaves behind, and the next one's start-over misses,
# shows as another test failing. SEED=<1..99999> repeats the order of a run
# (each suite's seed is printed). Run from where ctest runs them; the
# real-time tests stay out, as in make check.
SEED ?=
shuffle: build
	@cd $(BUILD)/tests && status=0; for suite in ../bin/tests_*; do \
	  seed=$${SEED:-$$(( $$(date +%s%N) / 1000 % 99999 + 1 ))}; \
	  echo "$${suite#../bin/} shuffled, seed $$seed:"; \
	  $$suite --gtest_shuffle --gtest_random_seed=$$seed --gtest_filter='-*RealTime.*' --gtest_brief=1 || status=1; \
	done; exit $$status

# The packages first, then the trees one after the other (each build uses
# every core), then the runs of this machine's three at once: they share
# nothing, and most of the run is spent waiting on real time. The emulated
# runs keep every core busy, so they come after those, not beside their
# real-time tests, and one after the other: the two run the same tests in
# the same order, and a test that uses a fixed place of the machine (a
# console directory in /tmp) would meet its twin there. Each run's output
# is shown whole when it ends; -k lets the others finish when one fails,
# and both groups always run.
test:
	@$(SETUP) test cross
	@$(MAKE) --no-print-directory build build-asan build-fuzz $(addprefix build-,$(CROSS_ARCHS))
	@status=0; \
	  $(MAKE) --no-print-directory -k -j3 -Otarget run-plain run-asan run-fuzz || status=1; \
	  $(MAKE) --no-print-directory -k $(addprefix run-,$(CROSS_ARCHS)) || status=1; \
	  exit $$status

# Other architectures a board runs on: the programs and make check's suites
# cross-built with Debian's cross compilers (GoogleTest from its source
# package, for the target), run under qemu-user but for the tests that
# cannot work there (tests/cross/emulator_skips.txt, each with its reason),
# and the files of the demo and of nodefile import of the sample drop
# files compared with the plain tree's programs' byte for byte. The options keep their defaults, as a sysop's build on that
# machine has them.
CROSS_ARCHS ?= aarch64 armhf
triple_aarch64 := aarch64-linux-gnu
triple_armhf := arm-linux-gnueabihf

define cross_rules
build-$(1):
	@$$(SETUP) cross
	$$(CMAKE) -S . -B build-$(1) -DCMAKE_TOOLCHAIN_FILE=$$(CURDIR)/cmake/toolchains/$$(triple_$(1)).cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTACKON_TESTS=ON -DTACKON_REFERENCE_BIN_DIR=$$(CURDIR)/$$(BUILD)/bin
	$$(CMAKE) --build build-$(1) -j $$(JOBS)
run-$(1):
	@sh tests/cross/run_suites.sh build-$(1) $$(JOBS)
.PHONY: build-$(1) run-$(1)
endef
$(foreach arch,$(CROSS_ARCHS),$(eval $(call cross_rules,$(arch))))

cross: programs $(addprefix build-,$(CROSS_ARCHS))
	@$(MAKE) --no-print-directory -k $(addprefix run-,$(CROSS_ARCHS))

test-plain: build
	@$(MAKE) --no-print-directory run-plain
test-asan: build-asan
	@$(MAKE) --no-print-directory run-asan
test-fuzz: build-fuzz
	@$(MAKE) --no-print-directory run-fuzz

run-plain:
	cd $(BUILD) && $(CTEST) --output-on-failure -j $(JOBS)

run-asan:
	cd $(ASAN) && $(CTEST) --output-on-failure -j $(JOBS)

run-fuzz:
	@sh fuzz/run.sh $(FUZZ) $(FUZZ_SMOKE_SECONDS)

# Every file and descriptor call of a merge, a record rewrite, an import
# and an export, failed in turn with each fault strace can inject
# (tests/faults/host_call_faults_test.cpp); make check takes one fault a
# call.
soak: build
	cd $(BUILD) && TACKON_CONSOLE=off TACKON_SOAK_SECONDS=$(SOAK_SECONDS) ./bin/tests_e2e --gtest_filter='SoakRealTime.*'

faults: build
	cd $(BUILD) && TACKON_CONSOLE=off ./bin/tests_faults --gtest_also_run_disabled_tests --gtest_filter='HostCallFaults.*'

fuzz: build-fuzz
	@sh fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

# The packages are built by packaging/make_deb.sh, each in a release tree
# of its own (build-deb-ARCH/) with the options' defaults; lintian fails
# the target on any error or warning it does not have an override for
# (each override carries its reason, and the sysop's manual lists them).
DEB_ARCHS ?= $(sort $(shell dpkg --print-architecture 2>/dev/null) arm64 armhf)
DEB_OUT   ?= build-deb
# The other architectures' packages are installed the same way, their
# programs run under qemu-user.
DEB_EMULATORS ?= arm64=qemu-aarch64 armhf=qemu-arm
deb:
	@$(SETUP) deb
	@rm -f $(DEB_OUT)/tackon_*.deb
	@for arch in $(DEB_ARCHS); do JOBS=$(JOBS) sh packaging/make_deb.sh $$arch build-deb-$$arch $(DEB_OUT) || exit 1; done
	lintian --info --pedantic --fail-on error,warning $(DEB_OUT)/tackon_*.deb
	@native=$$(dpkg --print-architecture); for arch in $(DEB_ARCHS); do \
	  if [ "$$arch" = "$$native" ]; then emulator=; else emulator=$$(echo "$(DEB_EMULATORS)" | tr ' ' '\n' | sed -n "s/^$$arch=//p"); fi; \
	  sh packaging/test_deb.sh $(DEB_OUT)/tackon_*_$$arch.deb $$emulator || exit 1; \
	done

install: programs-release
	DESTDIR="$(DESTDIR)" $(CMAKE) --install $(RELEASE) --prefix "$(PREFIX)" --strip

bench: build-release
	@sh bench/run.sh $(RELEASE)

# Lint reads the compile commands of a tree that is only configured, never
# built: clang with the benchmarks and the fuzz targets switched on, so that
# every source of ours is in it and build/ keeps its own settings.
LINT_DIRS   = $(wildcard platform serial session display door merge bulletin tools tests bench fuzz)
LINT_FILES  = $(shell find $(LINT_DIRS) -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
LINT_REGEX  = $(CURDIR)/($(subst $(eval) ,|,$(LINT_DIRS)))/

lint: lint-setup lint-format lint-rooms lint-cppcheck lint-tidy

lint-setup:
	@$(SETUP) lint

lint-format:
	@echo "clang-format over $(words $(LINT_FILES)) files"
	@clang-format --dry-run --Werror $(LINT_FILES)

# Configured on every run: the rooms glob their sources, so a new file only
# shows up in the compile commands after a configure.
lint-config:
	@CC=clang CXX=clang++ $(CMAKE) -S . -B $(LINT_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTACKON_TESTS=ON -DTACKON_BENCH=ON -DTACKON_FUZZ=ON $(WERROR) >/dev/null

# Every include of a room points down to itself or a room below, the
# rooms' includes form no cycle, and the environment is read only where the
# rule says (cmake/CheckRooms.cmake, over the room table of the configure).
lint-rooms: lint-config
	@$(CMAKE) -DSOURCE_DIR=$(CURDIR) -DROOM_TABLE=$(LINT_BUILD)/rooms.txt -P cmake/CheckRooms.cmake

lint-tidy: lint-config
	@echo "clang-tidy over $(words $(LINT_DIRS)) directories, log in $(LINT_BUILD)/clang-tidy.log"
	@run-clang-tidy -quiet -p $(LINT_BUILD) -j $(JOBS) '$(LINT_REGEX)' > $(LINT_BUILD)/clang-tidy.log 2>&1; \
	  status=$$?; sed -r 's/\x1b\[[0-9;]*m//g' $(LINT_BUILD)/clang-tidy.log \
	    | grep -Ev '^(clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|Error while processing|Found compiler error)' ; \
	  exit $$status

lint-cppcheck: lint-config
	@echo "cppcheck over the compile commands of $(LINT_BUILD)"
	@mkdir -p $(LINT_BUILD)/cppcheck
	@cppcheck --project=$(LINT_BUILD)/compile_commands.json --cppcheck-build-dir=$(LINT_BUILD)/cppcheck \
	  --enable=warning,performance,portability --library=googletest --library=posix \
	  --std=c++20 --inline-suppr --error-exitcode=1 --quiet -j $(JOBS) \
	  -i $(CURDIR)/$(BUILD) -i $(CURDIR)/$(LINT_BUILD) \
	  --template='{file}:{line}: {severity}: {message} [{id}]'

clean:
	rm -rf $(BUILD) $(ASAN) $(RELEASE) $(FUZZ) $(LINT_BUILD) $(addprefix build-,$(CROSS_ARCHS)) $(addprefix build-deb-,$(DEB_ARCHS)) $(DEB_OUT)
