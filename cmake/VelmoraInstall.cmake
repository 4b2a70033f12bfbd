# What `cmake --install` puts in place, in the GNU folders:
#
#   bin/velmora, bin/velmora-convert,  links into the program's own folder
#   bin/velmora-service
#   libexec/velmora/                   velmora, renewer, velmora-xls-reader,
#                                      velmora-convert, velmora-web-helper,
#                                      velmora-login-helper
#   lib/velmora/com.velmora.zoveza.so  the robot host's plug-in, to copy into
#                                      the host's app folder
#   share/applications/velmora.desktop, share/icons/hicolor/…/velmora.*
#   share/doc/velmora/                 the user guide
#   lib/systemd/user/velmora.service   the service's user unit (systemd's
#                                      own folder when it lies in the prefix)
#
# The program finds the updater and the spreadsheet reader beside its own
# executable (the link is followed), so they share one folder, as they do
# in the build tree and in a portable copy.
include(GNUInstallDirs)

set(VELMORA_INSTALL_PROGRAM_DIR "${CMAKE_INSTALL_LIBEXECDIR}/velmora")
install(TARGETS velmora velmora-convert renewer velmora-xls-reader velmora-web-helper
                velmora-service
                velmora-login-helper
        RUNTIME DESTINATION "${VELMORA_INSTALL_PROGRAM_DIR}")
install(TARGETS velmora_plugin LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/velmora")

foreach(program IN ITEMS velmora velmora-convert velmora-service)
  file(RELATIVE_PATH target "${CMAKE_INSTALL_FULL_BINDIR}"
       "${CMAKE_INSTALL_FULL_LIBEXECDIR}/velmora/${program}")
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(REMOVE \"\${bin}/${program}\")
    file(CREATE_LINK \"${target}\" \"\${bin}/${program}\" SYMBOLIC)
    message(STATUS \"Installing: \${bin}/${program} -> ${target}\")")
endforeach()

set(desktop_dir "${PROJECT_SOURCE_DIR}/app/desktop")
install(FILES "${desktop_dir}/velmora.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${desktop_dir}/velmora.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${desktop_dir}/velmora.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps")
install(FILES "${PROJECT_SOURCE_DIR}/docs/使用说明.md"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/velmora")

# The user unit goes where systemd looks for it: pkg-config's
# systemduserunitdir when it lies within the prefix, else lib/systemd/user.
pkg_get_variable(VELMORA_SYSTEMD_USER_DIR systemd systemduserunitdir)
set(VELMORA_USER_UNIT_DIR "lib/systemd/user")
if(VELMORA_SYSTEMD_USER_DIR)
  string(FIND "${VELMORA_SYSTEMD_USER_DIR}" "${CMAKE_INSTALL_PREFIX}/" at)
  if(at EQUAL 0)
    file(RELATIVE_PATH VELMORA_USER_UNIT_DIR "${CMAKE_INSTALL_PREFIX}" "${VELMORA_SYSTEMD_USER_DIR}")
  endif()
endif()
# The unit starts the service by its installed path, so it is written when
# installing: CPack installs under /usr whatever prefix the build has.
set(unit_written "${PROJECT_BINARY_DIR}/app/service/installed/velmora.service")
install(CODE "
  set(VELMORA_SERVICE_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velmora-service\")
  configure_file(\"${PROJECT_SOURCE_DIR}/app/service/velmora.service.in\" \"${unit_written}\" @ONLY)
  file(INSTALL \"${unit_written}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VELMORA_USER_UNIT_DIR}\")")

# What a Debian system expects beside the programs: the manual pages, the
# AppStream description of the launcher, the copyright and the changelog
# (both compressed, as Debian ships them).
set(packaging_dir "${PROJECT_SOURCE_DIR}/packaging")
set(compressed_dir "${PROJECT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${compressed_dir}")
set(compressed_files)
foreach(page IN ITEMS velmora.1 velmora-service.1 velmora-convert.1 changelog)
  add_custom_command(
    OUTPUT "${compressed_dir}/${page}.gz"
    COMMAND gzip -9nc "${packaging_dir}/${page}" > "${compressed_dir}/${page}.gz"
    DEPENDS "${packaging_dir}/${page}"
    VERBATIM)
  list(APPEND compressed_files "${compressed_dir}/${page}.gz")
endforeach()
add_custom_target(velmora_packaging_files ALL DEPENDS ${compressed_files})

install(FILES "${compressed_dir}/velmora.1.gz" "${compressed_dir}/velmora-service.1.gz"
              "${compressed_dir}/velmora-convert.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${packaging_dir}/com.velmora.Velmora.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${packaging_dir}/copyright" "${compressed_dir}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/velmora")
