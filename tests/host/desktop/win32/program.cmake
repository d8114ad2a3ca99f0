# The Windows host program under Wine: the real quorvel_desktop.exe in a folder of its own
# with a stand-in UI module as data\app.so, driven through the real channel.

# Stand-in UI modules, plain Win32 DLLs, never shipped: app.so drives the channel like the
# UI does; the other two are what the loader must refuse. Linked statically, like the
# program, so Wine finds no MinGW runtime DLL missing.
set(program_under_test ${CMAKE_CURRENT_BINARY_DIR}/program_under_test)
foreach(module test_module module_without_entry module_without_view)
  add_library(veltrano_win_${module} MODULE test_module/${module}.cpp)
  set_target_properties(veltrano_win_${module} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${module}
    LIBRARY_OUTPUT_DIRECTORY ${program_under_test}/modules)
  target_include_directories(veltrano_win_${module} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(veltrano_win_${module} PRIVATE UNICODE _UNICODE)
  target_link_options(veltrano_win_${module} PRIVATE -static)
  target_link_libraries(veltrano_win_${module} PRIVATE pelko user32 gdi32 comctl32 veltrano_warnings)
endforeach()
set_target_properties(veltrano_win_test_module PROPERTIES OUTPUT_NAME app)

# The program beside its modules; each test copies it into a folder of its own.
add_custom_command(
  OUTPUT ${program_under_test}/quorvel_desktop.exe
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:quorvel_desktop>
          ${program_under_test}/quorvel_desktop.exe
  DEPENDS quorvel_desktop
  COMMENT "Copying quorvel_desktop.exe beside the stand-in UI modules")
add_custom_target(veltrano_win_program_under_test
  DEPENDS ${program_under_test}/quorvel_desktop.exe)

# Run by a harness on the Linux side: it starts an X system tray, where Wine docks the
# program's tray icon, and clicks that icon with xdotool when the stand-in module asks.
find_program(VELTRANO_PYTHON3 python3)
if(NOT VELTRANO_PYTHON3 OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The Windows program test runs under Wine from a Python harness: "
                      "install wine64 and python3 (scripts/bootstrap)")
endif()
add_executable(win32_host_program_test win32_host_program_test.cpp)
target_link_libraries(win32_host_program_test PRIVATE
  pelko GTest::gmock GTest::gtest_main veltrano_warnings)
add_test(NAME win32_host_program_test
  COMMAND ${VELTRANO_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/wine_desktop.py
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:win32_host_program_test>)
set_tests_properties(win32_host_program_test PROPERTIES
  LABELS win
  TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "no X display")
add_dependencies(win32_host_program_test veltrano_win_program_under_test
  veltrano_win_test_module veltrano_win_module_without_entry veltrano_win_module_without_view)

# The program's parts that stand on their own: the task runner and the engine's loader,
# the window class, the arguments, the tray's pieces.
veltrano_test(win32_host_parts_test LABEL win
  SOURCES win32_host_parts_test.cpp
  LIBS veltrano_desktop_win32_host veltrano_desktop_win32_resources)
add_dependencies(win32_host_parts_test veltrano_win_test_module
  veltrano_win_module_without_entry veltrano_win_module_without_view)
set_tests_properties(win32_host_parts_test PROPERTIES TIMEOUT 300)

# The program as a user unzips it, started under Wine from another folder: its missing-runtime
# state, and its page driven from Debian's Chromium through the system-browser way out.
find_program(VELTRANO_NODE node)
find_program(VELTRANO_CHROMIUM chromium)
if(NOT VELTRANO_NODE OR NOT VELTRANO_CHROMIUM)
  message(FATAL_ERROR "The Windows program's page test needs node and chromium (scripts/bootstrap)")
endif()
add_test(NAME windows_program_e2e
  COMMAND ${VELTRANO_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/windows_program_e2e.py
          ${CMAKE_CROSSCOMPILING_EMULATOR} ${VELTRANO_PROGRAM_ZIP})
set_tests_properties(windows_program_e2e PROPERTIES
  LABELS win
  TIMEOUT 900
  FAIL_REGULAR_EXPRESSION "no X display"
  ENVIRONMENT "VELTRANO_NODE=${VELTRANO_NODE};VELTRANO_CHROMIUM=${VELTRANO_CHROMIUM};PYTHONDONTWRITEBYTECODE=1")
