# The two set-up commands of the README:
#   make run   builds an optimised Velmora and starts it
#   make test  builds and runs every test (Linux sanitizer build, fuzzers,
#              Windows cross-build under Wine)
# Both install the Debian packages they need first, as do the others, e.g.
#   make windows  the folder for Windows users in dist/windows/, and its zip

JOBS ?= $(shell nproc)

.PHONY: run test test-linux test-fuzz test-windows windows bench deps-run deps-test clean

run: deps-run
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
	cmake --build build/release -j $(JOBS)
	scripts/run-velmora build/release

test: deps-test
	scripts/test-all

test-linux: deps-test
	scripts/test-all linux

test-fuzz: deps-test
	scripts/test-all fuzz

test-windows: deps-test
	scripts/test-all windows

windows: deps-test
	scripts/build-windows

# The benchmarks build the windows too: the start-up benchmark starts the
# Velmora program. Its update check at start goes to a closed loopback port.
bench: deps-test
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_UI=ON -DVELMORA_BENCH=ON \
	  -DVELMORA_MAKER_WEB=127.0.0.1:1
	cmake --build build/bench -j $(JOBS)
	scripts/run-benchmarks build/bench

deps-run:
	@scripts/install-deps run

deps-test:
	@scripts/install-deps test

clean:
	rm -rf build dist
