# Thin wrapper around CMake. `make test` is the one command that builds and checks everything.
BUILD      ?= build
FUZZ_BUILD ?= $(BUILD)/fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 10
FUZZ_LONG_SECONDS ?= 300
# Decided by the shell when a recipe runs, after `deps` has installed ccache: deciding it when make
# reads this file would configure a fresh machine's first build without ccache, and the next
# configure with it (make demo) would then rebuild everything.
LAUNCHER = $$(command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
PREFIX ?= /usr/local
# What `deps` installs (scripts/install-deps.sh TARGET): each goal below names its own, and make hands
# a goal's value on to the configure and build steps it runs first.
DEPS_FOR ?= build

.PHONY: all deps configure build install package test unit fuzz fuzz-build fuzz-short bench soak demo tango-demo test-asan test-tsan clean format format-check

all: build

deps:
	@scripts/install-deps.sh $(DEPS_FOR)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(LAUNCHER) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: DEPS_FOR = test
test: build fuzz-build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 300
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Installs the programs, man pages, desktop entry, icon, udev rule and example configuration.
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages build/packages/qmd416{,-tools,-tango,-common}_<version>_amd64.deb: only the
# programs, their man pages and completion are built for them, not the tests.
PACKAGE_TARGETS = qmd416 qmd416ctl qmd416-sim qmd416-tango qmd416-man qmd416ctl-completion
package: DEPS_FOR = package
package: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PACKAGE_TARGETS)
	@cd $(BUILD) && cpack -G DEB -B packages

fuzz-build: DEPS_FOR = test
fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMD416_FUZZ=ON $(LAUNCHER) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_LONG_SECONDS)

demo:
	@BUILD=$(abspath $(BUILD)) scripts/demo.sh

# qmd416-tango with a private TANGO database (MariaDB + DataBaseds) and two simulated instruments.
tango-demo: DEPS_FOR = tango
tango-demo: build
	@BUILD=$(abspath $(BUILD)) scripts/tango-demo.sh

# Runs every benchmark once and rewrites the table in bench/README.md.
bench: DEPS_FOR = test
bench: build
	@scripts/bench.py $(BUILD)

# Ten minutes of polling under mixed faults, then a leak check under valgrind. Not part of CI.
SOAK_SECONDS ?= 600
soak: DEPS_FOR = test
soak: build
	@scripts/soak.sh $(BUILD) $(SOAK_SECONDS)

test-asan: DEPS_FOR = test
test-asan: deps
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQMD416_SANITIZE=address $(LAUNCHER) >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@cd $(BUILD)-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

# Only the programs of the tests labelled tsan (the transports, the link and the tests' own threads).
TSAN_TARGETS ?= qmd416-sim link_tests serial_e2e_tests fault_tests session_tests
test-tsan: DEPS_FOR = test
test-tsan: deps
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQMD416_SANITIZE=thread $(LAUNCHER) >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@cd $(BUILD)-tsan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600 -L tsan

format:
	@git ls-files "*.cpp" "*.h" | xargs clang-format -i

# Fails when a tracked C++ file differs from what clang-format makes of it.
format-check: DEPS_FOR = format
format-check: deps
	@git ls-files "*.cpp" "*.h" | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan
