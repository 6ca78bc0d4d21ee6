# Two entry points on a fresh Debian 12 machine:
#   make run    installs what is missing, builds, and starts Tallyhollow
#   make test   installs what is missing, builds, and runs every test with its services
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build run test clean

all: build

bootstrap:
	scripts/bootstrap

configure: bootstrap
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	scripts/run-app $(PRESET)

test: build
	scripts/with-test-services ctest --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build build-asan build-release
