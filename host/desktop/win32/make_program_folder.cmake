# Makes the folder a Windows user unzips and runs, and its zip, from the built program:
#   cmake -DAPP_DIR=<built app folder> -DOUT_DIR=<program folder> -DZIP=<zip file> -P make_program_folder.cmake
# Only what the program needs goes in, so nothing of the build tree can stand in for a missing
# piece: the executable, the web view's loader, the UI module and the studio's web files, with
# the licences of the libraries built into them (licenses/, which the build fills from their
# source packages). The MinGW runtime is linked into the executable and the module, so there
# are no runtime DLLs.
foreach(variable APP_DIR OUT_DIR ZIP)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_program_folder.cmake needs -D${variable}=...")
  endif()
endforeach()

set(files quorvel_desktop.exe WebView2Loader.dll data/app.so)
set(folders data/studio_dist licenses)
foreach(item ${files} ${folders})
  if(NOT EXISTS "${APP_DIR}/${item}")
    message(FATAL_ERROR "The program folder needs ${item}, which the build did not make in ${APP_DIR}")
  endif()
endforeach()
if(NOT EXISTS "${APP_DIR}/data/studio_dist/index.html")
  message(FATAL_ERROR "The studio's web files in ${APP_DIR}/data/studio_dist have no index.html")
endif()
file(GLOB licences "${APP_DIR}/licenses/*/copyright.txt")
if(NOT licences)
  message(FATAL_ERROR "The licences of the libraries the program links are missing from "
                      "${APP_DIR}/licenses")
endif()

# Made beside and moved into place, so an interrupted run never leaves a half folder that
# looks whole.
get_filename_component(parent "${OUT_DIR}" DIRECTORY)
get_filename_component(name "${OUT_DIR}" NAME)
set(staging "${parent}/.${name}.partial")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}/data")
foreach(item ${files})
  get_filename_component(where "${staging}/${item}" DIRECTORY)
  file(COPY "${APP_DIR}/${item}" DESTINATION "${where}")
endforeach()
file(COPY "${APP_DIR}/data/studio_dist" DESTINATION "${staging}/data")
file(COPY "${APP_DIR}/licenses" DESTINATION "${staging}")
file(REMOVE_RECURSE "${OUT_DIR}")
file(RENAME "${staging}" "${OUT_DIR}")

# The zip holds the folder itself, so unzipping gives one folder, not loose files.
file(REMOVE "${ZIP}.partial")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf "${ZIP}.partial" --format=zip "${name}"
  WORKING_DIRECTORY "${parent}"
  RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  file(REMOVE "${ZIP}.partial")
  message(FATAL_ERROR "Could not zip ${OUT_DIR}")
endif()
file(RENAME "${ZIP}.partial" "${ZIP}")
