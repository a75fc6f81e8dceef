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
# /opt/vk-static (cJSON) come before the distribution's.
set(VK_STATIC_PREFIX /opt/vk-static CACHE PATH "Static cJSON built by scripts/stub-root")
set(VK_STATIC_ARCHIVES "")
foreach(spec IN LISTS VK_PKG_MODULES)
  separate_arguments(spec)
  list(GET spec 0 var)
  list(GET spec 1 module)
  pkg_check_modules(${var} REQUIRED ${module})
  set(archives "")
  foreach(item IN LISTS ${var}_STATIC_LIBRARIES)
    if(item MATCHES "^icu")
      continue()  # libxml2's ICU converters: cmake/portable/no_icu.c stands in for them
    endif()
    find_library(VK_STATIC_${item} NAMES lib${item}.a
      HINTS ${VK_STATIC_PREFIX}/lib ${${var}_STATIC_LIBRARY_DIRS} NO_CMAKE_SYSTEM_PATH)
    if(NOT VK_STATIC_${item})
      find_library(VK_STATIC_${item} NAMES lib${item}.a)
    endif()
    if(VK_STATIC_${item})
      list(APPEND archives ${VK_STATIC_${item}})
    elseif(NOT item MATCHES "^(m|dl|pthread|rt|c)$")
      message(FATAL_ERROR "no static archive of ${item} (needed by ${module})")
    endif()
  endforeach()
  add_library(PkgConfig::${var} INTERFACE IMPORTED)
  set_target_properties(PkgConfig::${var} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${var}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${var}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES "${archives}")
  list(APPEND VK_STATIC_ARCHIVES ${archives})
endforeach()
list(REMOVE_DUPLICATES VK_STATIC_ARCHIVES)

# {fmt} header-only: no libfmt at run time.
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# libstdc++ and libgcc inside the executable; glibc's own libraries stay dynamic.
add_link_options(-static-libstdc++ -static-libgcc)

# vk_portable_link(<executable>): ends the link line with every static archive in one group,
# whatever order the component libraries brought them in.
function(vk_portable_link target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/portable/no_icu.c
                                   ${CMAKE_SOURCE_DIR}/cmake/portable/glibc_compat.c)
  target_link_options(${target} PRIVATE -Wl,--wrap=fcntl64 -Wl,--wrap=pow)
  target_link_libraries(${target} PRIVATE
    -Wl,--start-group ${VK_STATIC_ARCHIVES} -Wl,--end-group ${CMAKE_DL_LIBS} Threads::Threads m)
endfunction()
