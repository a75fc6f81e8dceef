# vk_add_component(<name> [OBJECT] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per component folder; public headers under <folder>/include. OBJECT makes
# an object library instead, for objects that two libraries of the folder share.
function(vk_add_component name)
  cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_OBJECT)
    add_library(${name} OBJECT ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(VK_FUZZ)
    # Coverage feedback for the fuzz targets comes from the libraries' own code; whatever
    # links a library links the sanitizer runtimes it needs.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${name} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# vk_add_test(<name> SOURCES ... DEPS ... [LABELS ...] [REAL_IPMI] [OLD_KERNEL <filter>])
# A GoogleTest executable registered with CTest, one CTest entry per test case. Unit tests run
# on the build host, so the IPMI library's flat entries are replaced by ones that report the
# library as unavailable (no module command, no device); REAL_IPMI keeps the real library for
# the tests of the library itself, which script it through its test seam. OLD_KERNEL registers
# the test cases that match the GoogleTest filter a second time, as "old_kernel.<case>", run
# as on a kernel without pidfd_open and getrandom (see tests/old_kernel). RELEASE_STUB registers
# every test case a second time, as "release_stub.<case>" with the label release-stub-e2e, run
# with packages that carry the release stubs built in the Debian 11 root (sandbox.h:
# package_stub_executable); only in a build with the release stub. A test case that GoogleTest
# skips shows in CTest as skipped, not as passed.
set(VK_GTEST_SKIPPED "\\[  SKIPPED \\]")
function(vk_add_test name)
  if(NOT VK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "REAL_IPMI;RELEASE_STUB" "TIMEOUT;OLD_KERNEL" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT ARG_REAL_IPMI)
    target_link_libraries(${name} PRIVATE vk_ipmi_offline)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} SKIP_REGULAR_EXPRESSION "${VK_GTEST_SKIPPED}"
    DISCOVERY_TIMEOUT 60)
  if(ARG_OLD_KERNEL)
    target_link_libraries(${name} PRIVATE vk_test_old_kernel)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_PREFIX old_kernel.
      TEST_FILTER ${ARG_OLD_KERNEL}
      PROPERTIES LABELS "${ARG_LABELS};old-kernel" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT VK_TEST_OLD_KERNEL=1
                 SKIP_REGULAR_EXPRESSION "${VK_GTEST_SKIPPED}"
      DISCOVERY_TIMEOUT 60)
  endif()
  if(ARG_RELEASE_STUB AND VK_RELEASE_STUB)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TEST_PREFIX release_stub.
      PROPERTIES LABELS "${ARG_LABELS};release-stub-e2e" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT VK_TEST_RELEASE_STUB=1
                 SKIP_REGULAR_EXPRESSION "${VK_GTEST_SKIPPED}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# vk_add_fuzz_target(<name> SOURCES ... DEPS ... CORPUS <folder>)
# The sources define LLVMFuzzerTestOneInput. With -DVK_FUZZ=ON and clang the target is a
# libFuzzer binary; otherwise it is linked with our replay driver and CTest replays every
# file of the committed seed corpus through it (under the sanitizers in CI). Like the unit
# tests, every fuzz target is linked with the offline IPMI entries (tests/ipmi_offline): it
# runs on the build host and must neither load a kernel module nor open a device (the SMBIOS
# reader's read of physical memory has its offline stand-in there too).
option(VK_FUZZ "Build libFuzzer targets (needs clang)" OFF)
function(vk_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vk_ipmi_offline ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(VK_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    if(NOT TARGET vk_fuzz_replay_main)
      # One copy of the replay driver for every target.
      add_library(vk_fuzz_replay_main STATIC ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    endif()
    target_link_libraries(${name} PRIVATE vk_fuzz_replay_main)
    if(VK_BUILD_TESTS AND ARG_CORPUS)
      add_test(NAME ${name}.replay COMMAND ${name} ${ARG_CORPUS})
      set_tests_properties(${name}.replay PROPERTIES LABELS fuzz-replay TIMEOUT 300)
      # tests/fuzz replays every corpus once more in the sandbox, watching for the kernel.
      set_property(GLOBAL APPEND PROPERTY VK_FUZZ_REPLAY_TARGETS ${name})
      set_property(GLOBAL APPEND PROPERTY VK_FUZZ_REPLAYS "$<TARGET_FILE:${name}> ${ARG_CORPUS}")
    endif()
  endif()
endfunction()
