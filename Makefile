# Varnel Korvane: `make run` starts the client against the demo portal,
# `make test` builds and runs every test tier, `make package` builds the
# Linux release package ($(BUILD)/Varnel-Korvane-<version>-linux-<arch>.sh).
BUILD ?= build
CMAKE_FLAGS ?=
NINJA_JOBS ?=

.PHONY: all build bootstrap ui host run test bench package clean

all: build

bootstrap:
	@scripts/bootstrap

ui: bootstrap
	@cd ui && npm run --silent build

host: ui
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@ninja -C $(BUILD) $(if $(NINJA_JOBS),-j$(NINJA_JOBS))

build: host

run: build
	@scripts/run

test: build
	@scripts/test-all

bench: build
	@scripts/bench

package: build
	@ninja -C $(BUILD) package

clean:
	rm -rf $(BUILD) ui/dist
