# What `cmake --install` puts into a system or a device image (DESTDIR and
# --prefix as usual). Two components: "host" (mkpkg, mkpkg(1), its bash
# completion) and "device" (the program, its applet commands, update(8)).
# A host build installs the host component, a cross build (armhf) the device
# one; either component can be asked for by name (--component).
include(GNUInstallDirs)

if(CMAKE_CROSSCOMPILING)
  set(_host_only EXCLUDE_FROM_ALL)
  set(_device_only "")
else()
  set(_host_only "")
  set(_device_only EXCLUDE_FROM_ALL)
endif()

install(TARGETS update RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT device ${_device_only})
# The program runs an applet named by its first word ("update flashcp ..."),
# so each applet command is a two-line script that says so, finding the
# program beside itself.
foreach(_applet flashcp flash_eraseall)
  set(_script "${CMAKE_BINARY_DIR}/applets/${_applet}")
  file(WRITE "${_script}" "#!/bin/sh\nexec \"\${0%/*}/update\" ${_applet} \"$@\"\n")
  install(PROGRAMS "${_script}" DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT device ${_device_only})
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/src/entry/update.8" DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT device ${_device_only})

install(TARGETS mkpkg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host ${_host_only})
install(FILES "${CMAKE_SOURCE_DIR}/tools/mkpkg/mkpkg.bash-completion"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME mkpkg
        COMPONENT host ${_host_only})
# mkpkg(1) says what `mkpkg --help` says: made from it once mkpkg is built
# (a host build only: a cross-built mkpkg does not run here).
if(NOT CMAKE_CROSSCOMPILING)
  set(_man "${CMAKE_BINARY_DIR}/tools/mkpkg/mkpkg.1")
  add_custom_command(OUTPUT "${_man}"
    COMMAND sh "${CMAKE_SOURCE_DIR}/tools/mkpkg/man-from-help" "$<TARGET_FILE:mkpkg>"
            "${PROJECT_VERSION}" "${_man}"
    DEPENDS mkpkg "${CMAKE_SOURCE_DIR}/tools/mkpkg/man-from-help" VERBATIM)
  add_custom_target(mkpkg_man ALL DEPENDS "${_man}")
  install(FILES "${_man}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host ${_host_only})
endif()
