# The Windows installer, made with NSIS (makensis runs on the build machine) from the
# program folder a user would otherwise unzip: packaging/windows/veltrano.nsi.
find_program(VELTRANO_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELTRANO_MAKENSIS OR NOT TARGET veltrano_program_folder)
  if(VELTRANO_BUILD_TESTS)
    message(FATAL_ERROR "The Windows installer and its test need makensis: install nsis "
                        "(scripts/bootstrap)")
  endif()
  message(STATUS "No makensis: the Windows installer (veltrano_installer) is left out")
  return()
endif()
# Where host/desktop/win32/program.cmake makes the program folder.
set(program_folder ${CMAKE_BINARY_DIR}/Veltrano)
set(VELTRANO_INSTALLER ${CMAKE_BINARY_DIR}/packages/Veltrano-${PROJECT_VERSION}-setup-x64.exe)
set(installer_script ${PROJECT_SOURCE_DIR}/packaging/windows/veltrano.nsi)
set(installer_icon ${PROJECT_SOURCE_DIR}/host/desktop/win32/resources/veltrano.ico)
if(VELTRANO_BUILD_TESTS)
  set(installer_all ALL)
endif()
# Remade whenever the program folder is (each build), written beside and moved into place.
add_custom_target(veltrano_installer ${installer_all}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packages
  COMMAND ${VELTRANO_MAKENSIS} -V2 -WX -NOCD -DVERSION=${PROJECT_VERSION}
          -DPROGRAM_DIR=${program_folder} -DICON=${installer_icon}
          -DOUTPUT=${VELTRANO_INSTALLER}.partial ${installer_script}
  COMMAND ${CMAKE_COMMAND} -E rename ${VELTRANO_INSTALLER}.partial ${VELTRANO_INSTALLER}
  BYPRODUCTS ${VELTRANO_INSTALLER}
  COMMENT "Making ${VELTRANO_INSTALLER}"
  VERBATIM)
add_dependencies(veltrano_installer veltrano_program_folder)
