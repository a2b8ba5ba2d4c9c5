# The fuzz targets as tests that need no libFuzzer, in every test build (the
# ARM builds under qemu-user too): fuzz/replay_main.cc gives each target its
# corpus, then inputs changed from it at random from a fixed seed.
include(CheckCXXSourceCompiles)
# The number target checks itself against from_chars for double, which not
# every C++ library has (libc++ 14).
check_cxx_source_compiles([[
#include <charconv>
int main() { double d; const char s[] = "1"; return std::from_chars(s, s + 1, d).ptr == s; }
]] VELKOR_HAS_DOUBLE_FROM_CHARS)
set(VELKOR_REPLAYED_TARGETS log_reader console skip_quiet_lines tail_scan)
if(VELKOR_HAS_DOUBLE_FROM_CHARS)
  list(APPEND VELKOR_REPLAYED_TARGETS text_to_integer)
endif()
foreach(name ${VELKOR_REPLAYED_TARGETS})
  add_executable(velkor_replay_${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cc
                 ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cc)
  target_link_libraries(velkor_replay_${name} PRIVATE velkor_core)
  set(options)
  if(name STREQUAL log_reader)
    # Lines longer than a 4096-byte block need inputs past that size.
    set(options -max_len=16384)
  elseif(name STREQUAL tail_scan)
    # Logs that run over many of the scan's small blocks.
    set(options -max_len=8192)
  elseif(name STREQUAL skip_quiet_lines)
    # Quick inputs: many more of them.
    set(options -rounds=50000)
  endif()
  add_test(NAME fuzz_replay_${name}
           COMMAND velkor_replay_${name} ${options} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
endforeach()
