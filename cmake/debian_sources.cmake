# Where the Windows build finds Debian's source packages of the C libraries it cross-builds:
# scripts/bootstrap fetches and unpacks them into $VELTRANO_CACHE/debian-src, or
# ~/.cache/veltrano/debian-src, one folder <source package>-<version> each.
if(DEFINED ENV{VELTRANO_CACHE} AND NOT "$ENV{VELTRANO_CACHE}" STREQUAL "")
  set(veltrano_cache_default "$ENV{VELTRANO_CACHE}/debian-src")
else()
  set(veltrano_cache_default "$ENV{HOME}/.cache/veltrano/debian-src")
endif()
set(VELTRANO_DEBIAN_SOURCES "${veltrano_cache_default}" CACHE PATH
    "Folder holding the unpacked Debian source packages scripts/bootstrap fetches")

# The source package and version behind an installed -dev package: the Linux build links it.
function(veltrano_debian_source dev_package out_dir)
  execute_process(
    COMMAND dpkg-query -W "-f=\${source:Package}-\${source:Version}" ${dev_package}
    OUTPUT_VARIABLE source RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR source STREQUAL "")
    message(FATAL_ERROR "The Windows build compiles ${dev_package}'s library from Debian's "
                        "sources of the installed version, but ${dev_package} is not "
                        "installed: run scripts/bootstrap")
  endif()
  # The folder's name leaves the version's epoch out, as scripts/bootstrap does: neither
  # make nor CMake's lists take a colon in a path.
  string(REGEX REPLACE "-[0-9]+:" "-" source "${source}")
  set(dir "${VELTRANO_DEBIAN_SOURCES}/${source}")
  if(NOT EXISTS "${dir}/.unpacked")
    message(FATAL_ERROR "Debian's sources ${source} are missing from ${VELTRANO_DEBIAN_SOURCES} "
                        "(VELTRANO_DEBIAN_SOURCES): run scripts/bootstrap to fetch them")
  endif()
  message(STATUS "Windows libraries: ${source} from ${dir}")
  set(${out_dir} "${dir}" PARENT_SCOPE)
endfunction()


# The Linux configure checks them too, so a missing one stops it, not the build after it.
function(veltrano_require_windows_sources)
  veltrano_debian_source(libmicrohttpd-dev microhttpd_source)
  veltrano_debian_source(libsimdjson-dev simdjson_source)
  veltrano_debian_source(libavformat-dev ffmpeg_source)
  veltrano_debian_source(libx264-dev x264_source)
  veltrano_debian_source(libyuv-dev libyuv_source)
endfunction()

# The licence of a library the Windows program links, into the program's licenses folder,
# which the program folder takes along: licenses/<name>/ gets the source package's
# debian/copyright (who holds what, under which licence) and the upstream licence texts
# named after the source folder (Debian's copyright file points at the system's copies of
# the common licences, which a Windows user does not have).
#   veltrano_ship_licence(<name> <source folder> [<licence file in it>...])
function(veltrano_ship_licence name source_dir)
  set(to ${VELTRANO_APP_DIR}/licenses/${name})
  configure_file(${source_dir}/debian/copyright ${to}/copyright.txt COPYONLY)
  foreach(text IN LISTS ARGN)
    if(NOT EXISTS ${source_dir}/${text})
      message(FATAL_ERROR "${name}'s licence text ${text} is missing from ${source_dir}")
    endif()
    configure_file(${source_dir}/${text} ${to}/${text} COPYONLY)
  endforeach()
endfunction()
