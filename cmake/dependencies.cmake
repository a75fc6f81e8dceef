# Third-party libraries, as imported targets that components link by name:
#   PkgConfig::LIBARCHIVE  PkgConfig::LIBXML2  PkgConfig::CJSON  PkgConfig::LIBCRYPTO
#   fmt::fmt  Threads::Threads  ${CMAKE_DL_LIBS}
# A component names only these targets (never -l flags or library paths of its own), so the
# same CMakeLists build the development front end against the shared libraries of the host
# and the portable release stub (VK_PORTABLE_STUB, inside the Debian 11 root of
# scripts/stub-root) against static archives.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(VK_PKG_MODULES
  "LIBARCHIVE libarchive"
  "LIBXML2 libxml-2.0"
  "CJSON libcjson"
  "LIBCRYPTO libcrypto")

if(NOT VK_PORTABLE_STUB)
  foreach(spec IN LISTS VK_PKG_MODULES)
    separate_arguments(spec)
    list(GET spec 0 var)
    list(GET spec 1 module)
    pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})
  endforeach()
  find_package(fmt REQUIRED)
  return()
endif()

# Portable release stub: every library static except glibc's. The archives of
# /opt/vk-static (libarchive, libxml2 and cJSON) come before the distribution's.
set(VK_STATIC_PREFIX /opt/vk-static CACHE PATH "Static libraries built by scripts/stub-root")
foreach(spec IN LISTS VK_PKG_MODULES)
  separate_arguments(spec)
  list(GET spec 0 var)
  list(GET spec 1 module)
  pkg_check_modules(${var} REQUIRED ${module})
  set(archives "")
  foreach(item IN LISTS ${var}_STATIC_LIBRARIES)
    if(item MATCHES "^(m|dl|pthread|rt|c)$")
      continue()  # glibc's own libraries stay shared (vk_portable_link)
    endif()
    find_library(VK_STATIC_${item} NAMES lib${item}.a
      HINTS ${VK_STATIC_PREFIX}/lib ${${var}_STATIC_LIBRARY_DIRS} NO_CMAKE_SYSTEM_PATH)
    if(NOT VK_STATIC_${item})
      find_library(VK_STATIC_${item} NAMES lib${item}.a)
    endif()
    if(NOT VK_STATIC_${item})
      message(FATAL_ERROR "no static archive of ${item} (needed by ${module})")
    endif()
    list(APPEND archives ${VK_STATIC_${item}})
  endforeach()
  add_library(PkgConfig::${var} INTERFACE IMPORTED)
  set_target_properties(PkgConfig::${var} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${var}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${var}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES "${archives}")
endforeach()

# {fmt} header-only: no libfmt at run time.
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# libstdc++ and libgcc inside the executable; glibc's own libraries stay dynamic. Code that
# nothing calls stays out of the stub.
add_link_options(-static-libstdc++ -static-libgcc -Wl,--gc-sections)
add_compile_options(-ffunction-sections -fdata-sections)

# Every library of an executable in one group: the static archives of the components and of
# the distribution refer to one another in every direction, whatever order CMake lists them in.
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> -Wl,--start-group <LINK_LIBRARIES> -Wl,--end-group")

# vk_portable_link(<executable>): the stand-ins for newer glibc symbols, and glibc's own
# libraries, shared.
function(vk_portable_link target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/portable/glibc_compat.c)
  target_link_options(${target} PRIVATE -Wl,--wrap=fcntl64 -Wl,--wrap=pow -Wl,--wrap=explicit_bzero
                                        -Wl,--wrap=getentropy)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS} Threads::Threads m)
endfunction()
