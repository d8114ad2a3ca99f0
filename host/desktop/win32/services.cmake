# The desktop around the Windows host: the capture targets, the shell actions and the
# capability probes.
add_library(veltrano_desktop_win32_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/win32_shell_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32_target_enumeration.cpp
)
target_include_directories(veltrano_desktop_win32_services PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(veltrano_desktop_win32_services
  PUBLIC veltrano_desktop veltrano_capture_win32 dwmapi shell32 advapi32 user32
  PRIVATE veltrano_warnings)

# The executable's resources: manifest, icon group VELTRANO_ICON_APP (101) and the version
# block. An object library, so that its one object reaches the executable whole: nothing
# refers to a resource by symbol, and a static library's member would be left out. A target
# links it to get the resources; C++ finds the ids in resources/resource_ids.h.
enable_language(RC)
add_library(veltrano_desktop_win32_resources OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/resources/quorvel_desktop.rc)
# The script names the manifest and the icon by file name; windres finds them here.
target_include_directories(veltrano_desktop_win32_resources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/resources ${CMAKE_BINARY_DIR}/generated)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/resources/quorvel_desktop.rc
  PROPERTIES OBJECT_DEPENDS
  "${CMAKE_CURRENT_LIST_DIR}/resources/quorvel_desktop.manifest;${CMAKE_CURRENT_LIST_DIR}/resources/veltrano.ico;${CMAKE_CURRENT_LIST_DIR}/resources/resource_ids.h;${CMAKE_BINARY_DIR}/generated/veltrano_version.h")
