# A thin front over CMake and Ninja.
BUILD ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all build test demo bench install clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

# test and demo first install what they need where it is missing, and only
# then configure and build (in a second make, so that -j cannot run the
# configure step before CMake is there).
test: deps
	$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

demo: deps-demo
	$(MAKE) --no-print-directory build
	bash demo/run.sh $(BUILD)/velkor

.PHONY: deps deps-demo
deps:
	bash tools/deps.sh test

deps-demo:
	bash tools/deps.sh demo

bench: build
	cmake --build $(BUILD) --target velkor_bench
	bash bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
