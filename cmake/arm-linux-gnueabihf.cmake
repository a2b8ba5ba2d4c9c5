# Cross-building for 32-bit ARM Linux with hardware floating point
# (Debian's g++-arm-linux-gnueabihf: ARMv7, NEON only where the processor
# has it, which the program asks at run time).
set(VELKOR_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VELKOR_DEB_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
