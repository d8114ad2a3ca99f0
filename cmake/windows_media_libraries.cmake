# The recording libraries for the Windows build: FFmpeg (libavformat, libavcodec, libavutil)
# with x264 for H.264, and libyuv for the colour conversion, compiled once per build folder
# with the MinGW-w64 toolchain from Debian's source packages of the versions the Linux build
# links (scripts/bootstrap fetches them), as static libraries, so nothing of theirs ships as
# a DLL. Each build leaves a stamp, so an unchanged build folder never compiles them again.
#
# FFmpeg is cut down to what the MP4 writer and the one-pass rewrite need: the libx264
# encoder, the H.264 decoder and parser (the rewrite decodes the last frames of a file to
# find where it plays to), the MP4 muxer, the MP4/MOV demuxer and the file protocol. With
# x264 inside it is GPL, like the Linux build Debian ships.
#
# Targets: veltrano::ffmpeg (avformat, avcodec, avutil with x264), veltrano::libyuv.
include_guard(GLOBAL)
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/debian_sources.cmake)

veltrano_debian_source(libavformat-dev ffmpeg_source)
veltrano_debian_source(libx264-dev x264_source)
veltrano_debian_source(libyuv-dev libyuv_source)

find_program(VELTRANO_NASM nasm)
if(NOT VELTRANO_NASM)
  message(FATAL_ERROR "x264's and FFmpeg's assembly for Windows is built with nasm: "
                      "install it (scripts/bootstrap)")
endif()

set(veltrano_media_prefix ${CMAKE_BINARY_DIR}/windows_media_libraries)
set(veltrano_media_build ${CMAKE_BINARY_DIR}/windows_libraries_build)
file(MAKE_DIRECTORY ${veltrano_media_prefix}/include)
# The tool prefix of the MinGW binutils (ar, ranlib, strip) beside the toolchain's compiler.
set(veltrano_mingw_prefix x86_64-w64-mingw32-)
# A compiler cache the build runs its compiler through (CMAKE_C_COMPILER_LAUNCHER, which the
# environment variable of that name sets) serves these builds too, so a new build folder
# compiles them from the cache. libyuv's CMake takes it from the environment by itself.
set(veltrano_media_cc ${CMAKE_C_COMPILER})
if(CMAKE_C_COMPILER_LAUNCHER)
  list(JOIN CMAKE_C_COMPILER_LAUNCHER " " launcher)
  set(veltrano_media_cc "${launcher} ${CMAKE_C_COMPILER}")
endif()

# x264, 8-bit 4:2:0 only (what the writer encodes), with its assembly; no command-line program.
set(x264_library ${veltrano_media_prefix}/lib/libx264.a)
ExternalProject_Add(veltrano_x264_build
  SOURCE_DIR ${x264_source}
  BINARY_DIR ${veltrano_media_build}/x264
  INSTALL_DIR ${veltrano_media_prefix}
  CONFIGURE_COMMAND
    ${CMAKE_COMMAND} -E env "CC=${veltrano_media_cc}" AS=${VELTRANO_NASM}
    <SOURCE_DIR>/configure --host=x86_64-w64-mingw32 --cross-prefix=${veltrano_mingw_prefix}
      --prefix=<INSTALL_DIR> --enable-static --disable-cli --bit-depth=8 --chroma-format=420
      --disable-opencl --disable-avs --disable-swscale --disable-lavf --disable-ffms
      --disable-gpac --disable-lsmash
  BUILD_COMMAND make -s -j2
  INSTALL_COMMAND make -s install-lib-static
  BUILD_BYPRODUCTS ${x264_library}
  # Their own output (thousands of lines, warnings of code that is not ours) goes to log
  # files in the build folder, shown only when a step fails.
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
  USES_TERMINAL_BUILD OFF)

# FFmpeg finds x264 through the pkg-config file x264 installs into the same prefix, and
# nothing else of the machine: autodetection is off, so no Linux library or Windows API
# it does not need creeps in.
set(ffmpeg_libraries
  ${veltrano_media_prefix}/lib/libavformat.a
  ${veltrano_media_prefix}/lib/libavcodec.a
  ${veltrano_media_prefix}/lib/libavutil.a)
ExternalProject_Add(veltrano_ffmpeg_build
  SOURCE_DIR ${ffmpeg_source}
  BINARY_DIR ${veltrano_media_build}/ffmpeg
  INSTALL_DIR ${veltrano_media_prefix}
  DEPENDS veltrano_x264_build
  CONFIGURE_COMMAND
    ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=<INSTALL_DIR>/lib/pkgconfig PKG_CONFIG_PATH=
    <SOURCE_DIR>/configure --prefix=<INSTALL_DIR>
      --target-os=mingw32 --arch=x86_64 --cross-prefix=${veltrano_mingw_prefix}
      "--cc=${veltrano_media_cc}" --x86asmexe=${VELTRANO_NASM}
      --pkg-config=pkg-config --pkg-config-flags=--static
      --enable-static --disable-shared --disable-programs --disable-doc --disable-debug
      --disable-autodetect --disable-network --enable-w32threads
      --disable-avdevice --disable-avfilter --disable-swresample --disable-swscale
      --disable-postproc
      --disable-everything --enable-gpl --enable-libx264
      --enable-encoder=libx264 --enable-decoder=h264 --enable-parser=h264
      # The recording's sound tracks: FFmpeg's own AAC encoder, and its decoder for the
      # tests that read them back.
      --enable-encoder=aac --enable-decoder=aac --enable-parser=aac
      --enable-muxer=mp4 --enable-demuxer=mov --enable-protocol=file
  BUILD_COMMAND make -s -j2
  INSTALL_COMMAND make -s install
  BUILD_BYPRODUCTS ${ffmpeg_libraries}
  # Their own output (thousands of lines, warnings of code that is not ours) goes to log
  # files in the build folder, shown only when a step fails.
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
  USES_TERMINAL_BUILD OFF)

# libyuv with its own CMake: only its static library (its tools and the shared library would
# compile everything again), installed by hand since its install rule wants them all.
set(libyuv_library ${veltrano_media_prefix}/lib/libyuv.a)
ExternalProject_Add(veltrano_libyuv_build
  SOURCE_DIR ${libyuv_source}
  BINARY_DIR ${veltrano_media_build}/libyuv
  INSTALL_DIR ${veltrano_media_prefix}
  CMAKE_ARGS
    -G ${CMAKE_GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target yuv
  INSTALL_COMMAND
    ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libyuv.a <INSTALL_DIR>/lib/libyuv.a
    COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/include/libyuv.h <INSTALL_DIR>/include/
    COMMAND ${CMAKE_COMMAND} -E copy_directory <SOURCE_DIR>/include/libyuv
            <INSTALL_DIR>/include/libyuv
  BUILD_BYPRODUCTS ${libyuv_library}
  # Their own output (thousands of lines, warnings of code that is not ours) goes to log
  # files in the build folder, shown only when a step fails.
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
  USES_TERMINAL_BUILD OFF)

# The Windows libraries static FFmpeg links against, as its pkg-config files list them:
# libavutil draws its random seeds from bcrypt; libavcodec names ole32 and user32.
add_library(veltrano::x264 STATIC IMPORTED GLOBAL)
set_target_properties(veltrano::x264 PROPERTIES IMPORTED_LOCATION ${x264_library})
add_dependencies(veltrano::x264 veltrano_x264_build)
add_library(veltrano::avutil STATIC IMPORTED GLOBAL)
set_target_properties(veltrano::avutil PROPERTIES
  IMPORTED_LOCATION ${veltrano_media_prefix}/lib/libavutil.a
  INTERFACE_INCLUDE_DIRECTORIES ${veltrano_media_prefix}/include
  INTERFACE_LINK_LIBRARIES "bcrypt;user32")
add_library(veltrano::avcodec STATIC IMPORTED GLOBAL)
set_target_properties(veltrano::avcodec PROPERTIES
  IMPORTED_LOCATION ${veltrano_media_prefix}/lib/libavcodec.a
  INTERFACE_LINK_LIBRARIES "veltrano::x264;veltrano::avutil;ole32;user32")
add_library(veltrano::avformat STATIC IMPORTED GLOBAL)
set_target_properties(veltrano::avformat PROPERTIES
  IMPORTED_LOCATION ${veltrano_media_prefix}/lib/libavformat.a
  INTERFACE_LINK_LIBRARIES "veltrano::avcodec;veltrano::avutil")
foreach(library avutil avcodec avformat)
  add_dependencies(veltrano::${library} veltrano_ffmpeg_build)
endforeach()
add_library(veltrano::ffmpeg INTERFACE IMPORTED GLOBAL)
set_target_properties(veltrano::ffmpeg PROPERTIES INTERFACE_LINK_LIBRARIES veltrano::avformat)

add_library(veltrano::libyuv STATIC IMPORTED GLOBAL)
set_target_properties(veltrano::libyuv PROPERTIES
  IMPORTED_LOCATION ${libyuv_library}
  INTERFACE_INCLUDE_DIRECTORIES ${veltrano_media_prefix}/include)
add_dependencies(veltrano::libyuv veltrano_libyuv_build)

# Their licences, for the program folder (FFmpeg is under the GPL with x264 in it).
veltrano_ship_licence(ffmpeg ${ffmpeg_source} LICENSE.md COPYING.GPLv2 COPYING.LGPLv2.1)
veltrano_ship_licence(x264 ${x264_source} COPYING)
veltrano_ship_licence(libyuv ${libyuv_source} LICENSE PATENTS)
