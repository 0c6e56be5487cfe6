# WH_PORTABLE: link the C++ runtime and every C++ library statically, so the
# executable needs only the C library and the system's TLS and HTTP
# libraries (libcrypto linked, libcurl loaded when a report is sent) at run
# time.
#
# The imported targets of the libraries are pointed at their static
# archives after find_package, so no module's CMakeLists changes; {fmt},
# which Debian ships as a shared library only, is used header-only.

add_link_options(-static-libstdc++ -static-libgcc -Wl,--as-needed)

# wh_static_archive(VAR NAME): the full path of libNAME.a, or a fatal error.
function(wh_static_archive var name)
  find_library(${var} NAMES lib${name}.a NO_CACHE REQUIRED)
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# {fmt}: header-only, so nothing of libfmt.so is referenced and --as-needed
# drops it.
set_property(TARGET fmt::fmt APPEND PROPERTY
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
