# Everyday entry points. `make run` and `make test` set up a fresh machine themselves.
.PHONY: deps build build-debug run test test-asan fuzz bench package windows msi clean format

JOBS ?= $(shell nproc)

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

build-debug: deps
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

run: build
	@bash scripts/run-demo.sh

test: build
	@bash scripts/run-tests.sh release

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@bash scripts/run-tests.sh asan "unit|integration|ui"

# Each fuzz target for FUZZ_SECONDS (default 60) from its seed corpus and
# dictionary; new corpus entries and crash inputs stay in build/fuzz.
FUZZ_SECONDS ?= 60
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/run-fuzz.sh fuzz

package: build
	@cpack --config build/release/CPackConfig.cmake
	@ls -1 build/release/packages/*.deb

# The Windows client, cross-built: build/windows/Vestrel Desktop Notification/.
windows: deps
	@JOBS=$(JOBS) bash scripts/build-windows.sh

# The per-machine installer package of the Windows client:
# build/windows/vestrel-desktop-notification-<version>-x64.msi.
msi: windows
	@bash scripts/build-msi.sh

bench: build
	@bash scripts/run-bench.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
