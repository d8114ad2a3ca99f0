# The Debian package: the program as `cmake --install` lays it out under /usr (the program
# folder in /usr/lib/veltrano with data/ beside the executable, a launcher on the path, the
# desktop entry, icons and AppStream metadata), wrapped by packaging/linux/make_deb.sh,
# which derives the run-time dependencies from what the binaries link.
set(VELTRANO_RELEASE_DATE "2026-12-16")
set(package_dir ${CMAKE_BINARY_DIR}/packaging)
set(app_id app.veltrano.Veltrano)

install(TARGETS quorvel_desktop RUNTIME DESTINATION lib/veltrano COMPONENT program)
install(TARGETS app LIBRARY DESTINATION lib/veltrano/data COMPONENT program)
install(DIRECTORY ${VELTRANO_APP_DIR}/data/studio_dist DESTINATION lib/veltrano/data
        COMPONENT program)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/linux/veltrano DESTINATION bin
        COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${app_id}.desktop
        DESTINATION share/applications COMPONENT program)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${app_id}.metainfo.xml
               ${package_dir}/${app_id}.metainfo.xml @ONLY)
install(FILES ${package_dir}/${app_id}.metainfo.xml DESTINATION share/metainfo
        COMPONENT program)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/veltrano.1 ${package_dir}/veltrano.1 @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/host/desktop/resources/veltrano_icon.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME ${app_id}.svg COMPONENT program)

# The fixed-size icons are drawn from the same SVG; menus and docks that do not scale SVGs
# pick the nearest of these.
find_program(VELTRANO_RSVG_CONVERT rsvg-convert)
find_program(VELTRANO_DPKG_DEB dpkg-deb)
find_program(VELTRANO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT VELTRANO_RSVG_CONVERT OR NOT VELTRANO_DPKG_DEB OR NOT VELTRANO_DPKG_SHLIBDEPS)
  if(VELTRANO_BUILD_TESTS)
    message(FATAL_ERROR "The Debian package and its test need rsvg-convert, dpkg-deb and "
                        "dpkg-shlibdeps: install librsvg2-bin and dpkg-dev (scripts/bootstrap)")
  endif()
  message(STATUS "No rsvg-convert or dpkg-dev: the Debian package (veltrano_deb) is left out")
  return()
endif()
set(icon_files)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(icon ${package_dir}/icons/${size}x${size}/${app_id}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}/icons/${size}x${size}
    COMMAND ${VELTRANO_RSVG_CONVERT} --width ${size} --height ${size} --output ${icon}
            ${PROJECT_SOURCE_DIR}/host/desktop/resources/veltrano_icon.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/host/desktop/resources/veltrano_icon.svg
    VERBATIM)
  list(APPEND icon_files ${icon})
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT program)
endforeach()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(VELTRANO_DEB ${CMAKE_BINARY_DIR}/packages/veltrano_${PROJECT_VERSION}_${deb_arch}.deb)
add_custom_command(
  OUTPUT ${VELTRANO_DEB}
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/linux/make_deb.sh ${CMAKE_BINARY_DIR} ${VELTRANO_DEB}
          ${PROJECT_VERSION} ${VELTRANO_RELEASE_DATE}
  DEPENDS quorvel_desktop app ${icon_files}
          ${CMAKE_BINARY_DIR}/studio/web/studio_dist.stamp
          ${PROJECT_SOURCE_DIR}/packaging/linux/make_deb.sh
          ${PROJECT_SOURCE_DIR}/packaging/linux/copyright
          ${PROJECT_SOURCE_DIR}/packaging/linux/veltrano
          ${PROJECT_SOURCE_DIR}/packaging/linux/${app_id}.desktop
          ${package_dir}/${app_id}.metainfo.xml ${package_dir}/veltrano.1
  COMMENT "Packing ${VELTRANO_DEB}"
  VERBATIM)
# Made by every build that runs the tests (the package is tested); otherwise on request.
if(VELTRANO_BUILD_TESTS)
  add_custom_target(veltrano_deb ALL DEPENDS ${VELTRANO_DEB})
else()
  add_custom_target(veltrano_deb DEPENDS ${VELTRANO_DEB})
endif()
