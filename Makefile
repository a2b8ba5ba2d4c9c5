# A thin front over CMake and Ninja.
BUILD ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all build test demo bench install uninstall clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

# test and demo first install what they need where it is missing, and only
# then configure and build (in a second make, so that -j cannot run the
# configure step before CMake is there).
# After each CTest run, the tests that skipped themselves are listed with
# their reasons (CTest names them only).
test: deps
	$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc); status=$$?; \
	  bash tools/skip_reasons.sh $(BUILD); exit $$status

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

# Removes what install put under PREFIX, as the install's own list of files
# names it (give the same PREFIX as for install), and the program's own
# documentation folder once it is empty; the shared folders (bin, man)
# stay.
uninstall:
	@test -f $(RELEASE_BUILD)/install_manifest.txt || \
	  { echo "no $(RELEASE_BUILD)/install_manifest.txt: nothing installed from here"; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  case "$$file" in "$(PREFIX)"/*) ;; *) continue ;; esac; \
	  if [ -f "$$file" ] || [ -L "$$file" ]; then rm -f -- "$$file" && echo "removed $$file"; fi; \
	done <$(RELEASE_BUILD)/install_manifest.txt
	@rmdir -- "$(PREFIX)/share/doc/velkor/examples" "$(PREFIX)/share/doc/velkor" 2>/dev/null || true

# The Debian package, $(RELEASE_BUILD)/velkor_2.00-1_amd64.deb.
package: release
	cd $(RELEASE_BUILD) && cpack -G DEB

# The Windows console build, cross-built with mingw-w64 in a folder of its
# own: a static velkor.exe. test-windows runs its tests under wine, with a
# wine prefix made for the run in a temporary folder and removed after it,
# and one wine server kept for the whole run (a program that starts while
# a server with no programs left is going away cannot reach it). The server
# comes first, so that wine's own services, which live as long as it does,
# are started by wineboot and hold no test's output open. Wine under a full
# parallel load has been seen to fail a test now and then that passes alone
# (a program that starts with no output, or one run that keeps its log):
# what failed is run once more on its own, after the first run's output.
WINDOWS_BUILD ?= build-windows

.PHONY: windows test-windows
$(WINDOWS_BUILD)/build.ninja:
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(CMAKE_FLAGS)

windows:
	bash tools/deps.sh windows
	$(MAKE) --no-print-directory $(WINDOWS_BUILD)/build.ninja
	cmake --build $(WINDOWS_BUILD)

test-windows: windows
	cmake --build $(WINDOWS_BUILD) --target velkor_tests velkor_memory_tests \
	  velkor_win32_tests velkor_windows_e2e
	prefix=$$(mktemp -d) && \
	  trap 'wineserver -k 2>/dev/null; rm -rf "$$prefix"' EXIT && \
	  export WINEPREFIX=$$prefix WINEDEBUG=-all && \
	  wineserver -p && { wineboot -i >/dev/null 2>&1 || true; } && \
	  { ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $$(nproc); status=$$?; \
	    if [ $$status -ne 0 ]; then \
	      echo "test-windows: the failed tests once more, one at a time (see above for the first run)"; \
	      ctest --test-dir $(WINDOWS_BUILD) --output-on-failure --rerun-failed; status=$$?; \
	    fi; \
	    bash tools/skip_reasons.sh $(WINDOWS_BUILD); exit $$status; }

# Linux on 64- and 32-bit ARM, cross-built with Debian's cross compilers
# in folders of their own. test-arm64 and test-armhf run every test through
# qemu-user, registered with binfmt_misc for the run; where that cannot be
# done (not root, say), they say why and skip the tests.
ARM64_BUILD ?= build-arm64
ARMHF_BUILD ?= build-armhf

.PHONY: arm64 armhf test-arm64 test-armhf
arm64 test-arm64: CROSS_BUILD = $(ARM64_BUILD)
arm64 test-arm64 package-arm64: CROSS_TRIPLE = aarch64-linux-gnu
arm64 test-arm64: QEMU_ARCH = aarch64
armhf test-armhf: CROSS_BUILD = $(ARMHF_BUILD)
armhf test-armhf package-armhf: CROSS_TRIPLE = arm-linux-gnueabihf
armhf test-armhf: QEMU_ARCH = arm

arm64 armhf:
	bash tools/deps.sh $@
	[ -f $(CROSS_BUILD)/build.ninja ] || cmake -S . -B $(CROSS_BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/$(CROSS_TRIPLE).cmake $(CMAKE_FLAGS)
	cmake --build $(CROSS_BUILD)

test-arm64: arm64
test-armhf: armhf
test-arm64 test-armhf:
	status=0; bash tools/with_qemu.sh $(QEMU_ARCH) \
	  ctest --test-dir $(CROSS_BUILD) --output-on-failure -j $$(nproc) || status=$$?; \
	  [ $$status = 77 ] || bash tools/skip_reasons.sh $(CROSS_BUILD); \
	  [ $$status = 0 ] || [ $$status = 77 ]

# The Debian package for ARM, $(RELEASE_BUILD)-arm64/velkor_2.00-1_arm64.deb
# and the same for armhf; dpkg-shlibdeps reads the program with the cross
# tools of the architecture named in DEB_HOST_ARCH.
.PHONY: package-arm64 package-armhf
package-arm64 package-armhf: package-%:
	bash tools/deps.sh $*
	cmake -S . -B $(RELEASE_BUILD)-$* -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/$(CROSS_TRIPLE).cmake
	cmake --build $(RELEASE_BUILD)-$*
	cd $(RELEASE_BUILD)-$* && DEB_HOST_ARCH=$* cpack -G DEB

# clang with LLVM's libc++ in a folder of its own, GoogleTest built with it:
# the program and its unit tests.
LIBCXX_BUILD ?= build-libcxx

.PHONY: test-libcxx
test-libcxx:
	bash tools/deps.sh libcxx
	[ -f $(LIBCXX_BUILD)/build.ninja ] || cmake -S . -B $(LIBCXX_BUILD) -G Ninja \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
	  -DVELKOR_GTEST_FROM_SOURCE=ON $(CMAKE_FLAGS)
	cmake --build $(LIBCXX_BUILD)
	ctest --test-dir $(LIBCXX_BUILD) --output-on-failure -j $$(nproc); status=$$?; \
	  bash tools/skip_reasons.sh $(LIBCXX_BUILD); exit $$status

clean:
	rm -rf $(BUILD)
