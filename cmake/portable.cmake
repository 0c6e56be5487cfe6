# WH_PORTABLE: link the C++ runtime, every C++ library and libcrypto
# statically, so the executable needs only the C library at run time (and
# libcurl, loaded when a report is sent). scripts/package.sh --portable
# builds it in a Debian 11 root (scripts/bullseye-root.sh), so that it binds
# no glibc symbol newer than 2.28; the checks are in
# scripts/portable-check.sh.
#
# The top-level CMakeLists asks FindOpenSSL for the static libraries and
# leaves {fmt} to this file. The imported targets of the other libraries
# are pointed at their static archives after find_package, so no module's
# CMakeLists changes.

add_link_options(-static-libstdc++ -static-libgcc -Wl,--as-needed)

# The executable exports its own symbols (ENABLE_EXPORTS) so that error
# reports name the functions of its stack frames; the libraries linked in
# keep theirs to themselves, or they would stand in for the system's copies
# in every library loaded later (libcurl's own OpenSSL among them).
set(WH_STATIC_ARCHIVES
  libstdc++.a libgcc.a libgcc_eh.a libcrypto.a
  libre2.a libyaml-cpp.a libicuuc.a libicudata.a)
string(REPLACE ";" ":" exclude "${WH_STATIC_ARCHIVES}")
add_link_options(-Wl,--exclude-libs,${exclude})

# wh_static_archive(VAR NAME): the full path of libNAME.a, or a fatal error.
function(wh_static_archive var name)
  find_library(${var}_path NAMES lib${name}.a)
  if(NOT ${var}_path)
    message(FATAL_ERROR "WH_PORTABLE: lib${name}.a not found")
  endif()
  set(${var} ${${var}_path} PARENT_SCOPE)
endfunction()

# {fmt} header-only, from its headers alone: its package configuration
# would name the shared library, which need not be there.
find_path(WH_FMT_INCLUDE_DIR fmt/format.h REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${WH_FMT_INCLUDE_DIR}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

wh_static_archive(re2_a re2)
set_property(TARGET PkgConfig::RE2 PROPERTY
  INTERFACE_LINK_LIBRARIES ${re2_a} Threads::Threads)

wh_static_archive(yaml_a yaml-cpp)
get_target_property(yaml_configs yaml-cpp IMPORTED_CONFIGURATIONS)
foreach(config ${yaml_configs})
  set_property(TARGET yaml-cpp PROPERTY IMPORTED_LOCATION_${config} ${yaml_a})
  set_property(TARGET yaml-cpp PROPERTY IMPORTED_SONAME_${config})
endforeach()

wh_static_archive(icuuc_a icuuc)
wh_static_archive(icudata_a icudata)
foreach(suffix "" _RELEASE _DEBUG)
  get_target_property(location ICU::uc IMPORTED_LOCATION${suffix})
  if(location)
    set_property(TARGET ICU::uc PROPERTY IMPORTED_LOCATION${suffix} ${icuuc_a})
  endif()
endforeach()
set_property(TARGET ICU::uc APPEND PROPERTY
  INTERFACE_LINK_LIBRARIES ${icudata_a} ${CMAKE_DL_LIBS} Threads::Threads)

if(NOT OPENSSL_CRYPTO_LIBRARY MATCHES "\\.a$")
  message(FATAL_ERROR "WH_PORTABLE: libcrypto.a not found "
                      "(found ${OPENSSL_CRYPTO_LIBRARY})")
endif()

# wh_portable_executable(TARGET): what an executable of the portable build
# needs beyond the link options above. glibc 2.29 gave log and pow new
# versions, which a link against a newer glibc binds; ICU calls both. Every
# call goes through src/glibc_floor.cc to the versions that every glibc of
# x86-64 has.
function(wh_portable_executable target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/glibc_floor.cc)
  target_link_options(${target} PRIVATE -Wl,--wrap=log -Wl,--wrap=pow)
endfunction()
