# The C and C++ libraries the UI module links, for the Windows build: compiled once per build
# folder with the MinGW-w64 toolchain from Debian's source packages of the versions the Linux
# build links (scripts/bootstrap fetches and unpacks them into the cache folder), as static
# libraries, so data\app.so needs no DLL of theirs beside it. nlohmann/json is header-only
# and used as Debian installs it.
#
# Targets: veltrano::microhttpd, simdjson::simdjson, nlohmann_json::nlohmann_json.
include(ExternalProject)

include(${CMAKE_CURRENT_LIST_DIR}/debian_sources.cmake)

veltrano_debian_source(libmicrohttpd-dev microhttpd_source)
veltrano_debian_source(libsimdjson-dev simdjson_source)

set(veltrano_windows_prefix ${CMAKE_BINARY_DIR}/windows_libraries)
file(MAKE_DIRECTORY ${veltrano_windows_prefix}/include)

# libmicrohttpd: plain HTTP on loopback only, so no TLS. Its configure picks its Win32 thread
# code on its own ("w32" asked for outright skips the check that finds it).
set(microhttpd_library ${veltrano_windows_prefix}/lib/libmicrohttpd.a)
ExternalProject_Add(veltrano_microhttpd_build
  SOURCE_DIR ${microhttpd_source}
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows_libraries_build/microhttpd
  INSTALL_DIR ${veltrano_windows_prefix}
  CONFIGURE_COMMAND
    <SOURCE_DIR>/configure --quiet --host=x86_64-w64-mingw32 --prefix=<INSTALL_DIR>
      --enable-static --disable-shared --disable-https --without-gnutls --disable-curl
      --disable-doc --disable-examples --disable-nls
      --with-threads=auto
      CC=${CMAKE_C_COMPILER} "CFLAGS=-O2"
  BUILD_COMMAND make -s
  INSTALL_COMMAND make -s install
  BUILD_BYPRODUCTS ${microhttpd_library}
  USES_TERMINAL_BUILD OFF)
add_library(veltrano::microhttpd STATIC IMPORTED GLOBAL)
set_target_properties(veltrano::microhttpd PROPERTIES
  IMPORTED_LOCATION ${microhttpd_library}
  INTERFACE_INCLUDE_DIRECTORIES ${veltrano_windows_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS MHD_W32LIB
  INTERFACE_LINK_LIBRARIES ws2_32)
add_dependencies(veltrano::microhttpd veltrano_microhttpd_build)

# simdjson with its own CMake, for the same toolchain.
set(simdjson_library ${veltrano_windows_prefix}/lib/libsimdjson.a)
ExternalProject_Add(veltrano_simdjson_build
  SOURCE_DIR ${simdjson_source}
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows_libraries_build/simdjson
  INSTALL_DIR ${veltrano_windows_prefix}
  CMAKE_ARGS
    -G ${CMAKE_GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF
    -DSIMDJSON_DEVELOPER_MODE=OFF
    -DSIMDJSON_ENABLE_THREADS=ON
  BUILD_BYPRODUCTS ${simdjson_library}
  USES_TERMINAL_BUILD OFF)
add_library(simdjson::simdjson STATIC IMPORTED GLOBAL)
set_target_properties(simdjson::simdjson PROPERTIES
  IMPORTED_LOCATION ${simdjson_library}
  INTERFACE_INCLUDE_DIRECTORIES ${veltrano_windows_prefix}/include)
add_dependencies(simdjson::simdjson veltrano_simdjson_build)

veltrano_ship_licence(libmicrohttpd ${microhttpd_source} COPYING)
veltrano_ship_licence(simdjson ${simdjson_source} LICENSE)

# nlohmann/json: only its own headers on the include path, never the rest of /usr/include,
# whose glibc headers would shadow MinGW's.
find_path(VELTRANO_NLOHMANN_JSON_HEADERS nlohmann/json.hpp
  PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELTRANO_NLOHMANN_JSON_HEADERS)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/bootstrap)")
endif()
set(nlohmann_dir ${veltrano_windows_prefix}/nlohmann_json/include)
file(MAKE_DIRECTORY ${nlohmann_dir})
file(CREATE_LINK ${VELTRANO_NLOHMANN_JSON_HEADERS}/nlohmann ${nlohmann_dir}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${nlohmann_dir})
configure_file(${VELTRANO_NLOHMANN_JSON_HEADERS}/../share/doc/nlohmann-json3-dev/copyright
               ${VELTRANO_APP_DIR}/licenses/nlohmann-json/copyright.txt COPYONLY)
