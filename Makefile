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

# install and package build Release without the tests in a folder of their
# own, so that they need no GoogleTest and ship the program stripped.
RELEASE_BUILD ?= build-release

.PHONY: release package
release:
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF
	cmake --build $(RELEASE_BUILD)

install: release
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --strip

# The Debian package, $(RELEASE_BUILD)/velkor_2.00-1_amd64.deb.
package: release
	cd $(RELEASE_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
