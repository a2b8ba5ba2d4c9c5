# What the cross builds for Linux on other processors share, with Debian's
# cross compilers (g++-TRIPLE) and the target's libraries through multiarch
# (libc6:ARCH and the like, under /usr/lib/TRIPLE). The including file sets
# VELKOR_CROSS_TRIPLE, CMAKE_SYSTEM_PROCESSOR and VELKOR_DEB_ARCHITECTURE.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${VELKOR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELKOR_CROSS_TRIPLE}-g++)
set(CMAKE_STRIP ${VELKOR_CROSS_TRIPLE}-strip)

# Libraries are looked for in the cross compiler's own folder and in the
# target's multiarch folders (/usr/lib/TRIPLE); programs on this machine.
set(CMAKE_LIBRARY_ARCHITECTURE ${VELKOR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${VELKOR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The package is for the target's architecture, and dpkg-shlibdeps reads
# the target's libraries.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELKOR_DEB_ARCHITECTURE} CACHE STRING
    "Debian architecture of the package")

# The tests run through qemu-user registered with binfmt_misc (make
# test-arm64, test-armhf), so that a test program that starts the built
# velkor starts it as any other program: the tests are listed when CTest
# runs them, not when they are built.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
