# The desktop services of the Windows host against Wine: the target list with windows the
# test makes, the shell actions' guards, and the capability probes.
veltrano_test(desktop_win32_services_test LABEL win
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/win32_target_enumeration_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32_shell_actions_test.cpp
  LIBS veltrano_desktop_win32_services)

# The executable's resources, linked into a test program of their own.
veltrano_test(desktop_win32_resources_test LABEL win
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/win32_resources_test.cpp
  LIBS veltrano_desktop_win32_resources version)
target_include_directories(desktop_win32_resources_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(desktop_win32_resources_test PRIVATE UNICODE _UNICODE NOMINMAX)
