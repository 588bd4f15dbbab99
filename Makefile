# The single entry point: `make test`, `make demo`, `make serve`, `make tools`, `make asan`, `make tsan`,
# `make release`, `make bench`, `make bench-windows`, `make fuzz SECONDS=N`, `make soak MINUTES=N`,
# `make test-windows`, `make soak-windows MINUTES=N`.
# Builds use as many jobs as the machine has cores; test runs twice as many, since most tests spend their
# time waiting on a simulated CU, a clock or a child program rather than computing.
# Each target first asks .ci/install-deps for the Debian packages it needs: as root on Debian it installs
# what is missing, otherwise it prints the apt-get line and stops (CUIF_DEPS_SKIP=1 skips the check).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))

.PHONY: all test asan tsan demo serve tools release test-release bench bench-windows fuzz soak soak-windows clean test-windows test-windows-i686

all: test

# The packages for a profile of .ci/install-deps (build, test, bench, web), then the dashboard's npm packages
# from their lock file (.ci/install-npm: nothing when they are there already, a note when npm is not).
deps = bash .ci/install-deps $(1) && bash .ci/install-npm

define run_preset
	$(call deps,test web)
	cmake --preset $(1) >/dev/null
	cmake --build --preset $(1) -j $(JOBS)
	ctest --preset $(1) -j $(TEST_JOBS)
endef

test:
	$(call run_preset,default)

asan: export ASAN_OPTIONS = detect_leaks=1:abort_on_error=1
asan: export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1
asan:
	$(call run_preset,asan)

tsan: export TSAN_OPTIONS = halt_on_error=1 second_deadlock_stack=1
tsan:
	$(call run_preset,tsan)

release:
	$(call deps,test)
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# The optimised build with its tests, so a warning or a fault that only -O2 shows cannot come back.
test-release:
	$(call run_preset,release)

# Only what the demo needs (the library and the host tool), so a first run is quick. The optimised tree is
# configured without its tests here, so the demo needs no GoogleTest; `make test-release` turns them back on.
demo:
	$(call deps,build)
	cmake --preset release -DCUIF_BUILD_TESTS=OFF >/dev/null
	cmake --build --preset release -j $(JOBS) --target cuifctl
	./build/release/tools/cuifctl/cuifctl run examples/demo.ini examples/demo.script

# The demo's session in the browser: cuifctl serve on the demo's definition file (the simulated CU playing
# the CPR scenario); it prints the page's address, with its token, and runs until Ctrl-C.
serve:
	$(call deps,build)
	cmake --preset release -DCUIF_BUILD_TESTS=OFF >/dev/null
	cmake --build --preset release -j $(JOBS) --target cuifctl
	./build/release/tools/cuifctl/cuifctl serve examples/demo.ini

# The Windows DLL cross-built with mingw-w64 and its whole suite under Wine (installs both when missing).
test-windows:
	JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) bash .ci/windows windows

test-windows-i686:
	JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) bash .ci/windows windows-i686

# The soak for MINUTES in the 64-bit Windows build under Wine (the same setup as test-windows).
soak-windows:
	JOBS=$(JOBS) bash .ci/windows windows soak $(MINUTES)

# Each fuzz target for SECONDS (or RUNS executions, whichever first), FUZZ_PARALLEL at a time, with clang
# and libFuzzer under ASan and UBSan (clang is installed when missing). FUZZ_TARGETS picks some of them.
SECONDS ?= 60
RUNS ?= 0
FUZZ_PARALLEL ?= 2
fuzz:
	JOBS=$(JOBS) bash fuzz/run.sh $(SECONDS) $(RUNS) $(FUZZ_PARALLEL) $(FUZZ_TARGETS)

# The soak for MINUTES, built with SOAK_PRESET (default, asan or tsan).
MINUTES ?= 10
SOAK_PRESET ?= default
soak: export ASAN_OPTIONS = detect_leaks=1:abort_on_error=1
soak: export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1
soak: export TSAN_OPTIONS = halt_on_error=1 second_deadlock_stack=1
soak:
	$(call deps,test)
	cmake --preset $(SOAK_PRESET) >/dev/null
	cmake --build --preset $(SOAK_PRESET) -j $(JOBS) --target cuif_soak
	./build/$(SOAK_PRESET)/tests/soak/cuif_soak --minutes $(MINUTES)

# The two tools (and the library cuifctl loads) in the optimised build:
# build/release/tools/cuifctl/cuifctl and build/release/tools/cuif-sim/cuif-sim.
tools:
	$(call deps,build)
	cmake --preset release -DCUIF_BUILD_TESTS=OFF >/dev/null
	cmake --build --preset release -j $(JOBS) --target cuifctl cuif-sim
	@echo "built build/release/tools/cuifctl/cuifctl and build/release/tools/cuif-sim/cuif-sim"

# Only the two benchmark programs and what they link, so a fresh clone gets its figures quickly: the table
# of figures (each beside a same-run reference) in build/release/bench/results.md, then the Google
# Benchmark loops. The tracked bench/results.md changes only with UPDATE=1.
UPDATE ?=
bench:
	$(call deps,bench)
	cmake --preset release -DCUIF_BUILD_TESTS=OFF >/dev/null
	cmake --build --preset release -j $(JOBS) --target cuif_figures cuif_bench cuif_bridge_figures
	./build/release/bench/cuif_figures build/release/bench/results.md
	./build/release/bench/cuif_bridge_figures build/release/bench/results.md
	@# cuifctl serve's rows, where the tool has its HTTP library.
	if pkg-config --exists cpp-httplib; then \
	  cmake --build --preset release -j $(JOBS) --target cuifctl cuif_serve_bench && \
	  ./build/release/bench/cuif_serve_bench build/release/bench/results.md build/release/tools/cuifctl/cuifctl; \
	else echo "cuifctl serve's rows left out: no cpp-httplib (Debian: libcpp-httplib-dev)"; fi
	@if [ "$(UPDATE)" = 1 ]; then cp build/release/bench/results.md bench/results.md && echo "bench/results.md updated"; \
	else echo "the table is in build/release/bench/results.md (make bench UPDATE=1 writes bench/results.md)"; fi
	./build/release/bench/cuif_bench

# The same table from the 64-bit Windows build under Wine (the setup of test-windows), beside a plain
# Windows client on a named pipe: build/windows-bench/bench/results.md. GROUPS picks some of the groups.
bench-windows:
	JOBS=$(JOBS) bash .ci/windows windows bench build/windows-bench/bench/results.md $(GROUPS)

clean:
	rm -rf build
