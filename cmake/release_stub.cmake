# The release stub: the front end that vk_mkpackage puts in front of every package, built by
# scripts/build-stub inside the Debian 11 root so that it runs on servers with an old glibc.
# VK_RELEASE_STUB_PATH is where it stands; tests and tools take it from there.
# scripts/build turns it on; a plain CMake configuration leaves it off (it needs root and
# makes the Debian 11 root once), and vk_mkpackage then defaults to the development front end.
# VK_RELEASE_STUB_FROM takes the stub of another build tree as it is (the sanitizer build of
# .ci/run reuses the one the first build made).
option(VK_RELEASE_STUB "Build the portable release stub (needs root; makes the Debian 11 root once)" OFF)
set(VK_RELEASE_STUB_FROM "" CACHE PATH "Folder holding a release stub built by another build tree")
if(VK_RELEASE_STUB_FROM)
  set(VK_RELEASE_STUB ON)
  set(VK_RELEASE_STUB_DIR ${VK_RELEASE_STUB_FROM})
else()
  set(VK_RELEASE_STUB_DIR ${CMAKE_BINARY_DIR}/stub)
endif()
if(VK_RELEASE_STUB)
  set(VK_RELEASE_STUB_PATH ${VK_RELEASE_STUB_DIR}/vk_selfextractable)
else()
  set(VK_RELEASE_STUB_PATH ${CMAKE_BINARY_DIR}/bin/vk_selfextractable)
endif()
if(VK_RELEASE_STUB AND NOT VK_RELEASE_STUB_FROM AND NOT VK_PORTABLE_STUB)
  # scripts/build-stub rebuilds incrementally inside the root, so it runs on every build.
  add_custom_target(vk_release_stub ALL
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-stub ${VK_RELEASE_STUB_DIR}
    BYPRODUCTS ${VK_RELEASE_STUB_PATH} ${VK_RELEASE_STUB_PATH}.debug
    USES_TERMINAL
    COMMENT "Building the release stub in the Debian 11 root")
  # With the tests, the test variants with a scripted BMC are built as release stubs too (the
  # label release-stub-e2e runs the end-to-end suites with them). A target of its own, after
  # the stub's (both build in one tree), so that the demo builds the stub alone.
  if(VK_BUILD_TESTS)
    add_custom_target(vk_release_stub_test_variants ALL
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-stub ${VK_RELEASE_STUB_DIR} --test-variants
      BYPRODUCTS ${VK_RELEASE_STUB_DIR}/vk_selfextractable_fake_bmc
                 ${VK_RELEASE_STUB_DIR}/vk_selfextractable_fake_bmc_rules
      USES_TERMINAL
      COMMENT "Building the test variants of the release stub in the Debian 11 root")
    add_dependencies(vk_release_stub_test_variants vk_release_stub)
  endif()
endif()
