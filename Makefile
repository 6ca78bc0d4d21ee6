# Two entry points on a fresh Debian 12 machine:
#   make run    installs what is missing, builds, and starts Tallyhollow
#   make test   installs what is missing, builds, and runs every test with its services
PRESET ?= default
JOBS ?= $(shell nproc)
# Most tests spend much of their time waiting on a sound server, a child process or the clock:
# two more run at once than there are build jobs (on two cores, 8 minutes instead of 15).
TEST_JOBS ?= $(shell expr $(JOBS) + 2)

.PHONY: all bootstrap configure build run test bench package clean

all: build

bootstrap:
	scripts/bootstrap

configure: bootstrap
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	scripts/run-app $(PRESET)

# Tests against the real sound server are timing-sensitive on a loaded machine: a test that
# fails is run once more, alone, and must pass then.
# Folders test processes left when they could not remove their own (a kill before their
# remover ran) are swept first; those of test processes still running stay.
test: build
	scripts/sweep-test-folders
	scripts/with-test-services sh -c 'ctest --preset $(PRESET) -j $(TEST_JOBS) || ctest --preset $(PRESET) --rerun-failed --output-on-failure'

# Every benchmark built in the release preset and run once; one table of figures and targets.
bench: bootstrap
	scripts/bench-report --jobs $(JOBS)

# The Debian package, from the optimised build: only what it installs is built.
package: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target Tallyhollow tallyhollow-mcp tallyhollow-log package_files
	cd build-release && cpack -G DEB

clean:
	rm -rf build build-asan build-release build-fuzz
