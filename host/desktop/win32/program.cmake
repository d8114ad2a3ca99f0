# The Windows host program: the main window (Win32Window, HostWindow) with the UI engine's
# view, the recorder, the tray icon and the hotkeys, and the entry point. The window and
# its parts are a library so the tests under Wine can link them; the program is main.cpp
# and the resources.
add_library(veltrano_desktop_win32_host STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32_window.cpp
)
target_include_directories(veltrano_desktop_win32_host PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(veltrano_desktop_win32_host
  PUBLIC veltrano_desktop veltrano_desktop_win32_services veltrano_capture_win32 pelko_ui_view
         user32 shell32 dwmapi advapi32 ole32
  PRIVATE veltrano_warnings)

# A GUI program (no console of its own) with a wide-character entry point. It lives in the
# program folder with data\ beside it, where it looks for the UI module data\app.so.
add_executable(quorvel_desktop WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_options(quorvel_desktop PRIVATE -municode)
set_target_properties(quorvel_desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELTRANO_APP_DIR})
target_link_libraries(quorvel_desktop PRIVATE
  veltrano_desktop_win32_host veltrano_desktop_win32_resources veltrano_warnings)
# The WebView2 loader, which the web view plug-in loads from the program's folder.
pelko_ship_webview2_loader(quorvel_desktop)

# The folder a user unzips and runs (and its zip): the program, its data folder and the web
# view's loader, nothing from the build tree. Made with everything else, so the tests under
# Wine start the program from it.
set(VELTRANO_PROGRAM_FOLDER ${CMAKE_BINARY_DIR}/Veltrano)
set(VELTRANO_PROGRAM_ZIP ${CMAKE_BINARY_DIR}/Veltrano-windows-x64.zip CACHE INTERNAL
    "The Windows program folder, zipped as a user gets it")
add_custom_target(veltrano_program_folder ALL
  COMMAND ${CMAKE_COMMAND} -DAPP_DIR=${VELTRANO_APP_DIR} -DOUT_DIR=${VELTRANO_PROGRAM_FOLDER}
          -DZIP=${VELTRANO_PROGRAM_ZIP} -P ${CMAKE_CURRENT_LIST_DIR}/make_program_folder.cmake
  BYPRODUCTS ${VELTRANO_PROGRAM_ZIP}
  COMMENT "Making the Windows program folder and its zip"
  VERBATIM)
# The program brings what it loads at run time (the module, the web files) with it.
add_dependencies(veltrano_program_folder quorvel_desktop)
