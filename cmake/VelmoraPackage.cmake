# The Debian package: `cmake --build --preset release --target package`
# (or the lean `package` preset, which leaves the tests and benches out)
# makes velmora_<version>_amd64.deb from the install rules, installed
# under /usr. Its dependencies are computed from the linked libraries by
# dpkg-shlibdeps; the web console's charts add Debian's Chart.js.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as Debian strips, by cmake/VelmoraStripPackage.cmake.
set(CPACK_STRIP_FILES OFF)
set(CPACK_VELMORA_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/VelmoraStripPackage.cmake")
set(CPACK_PACKAGE_CONTACT "The Velmora maintainers <maintainers@velmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "affiliate broadcast assistant for WeChat and QQ groups")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora助手 gathers goods offers of an online marketplace, converts each
into the marketer's own affiliate links, renders WeChat and QQ messages from
templates and broadcasts them all day into the marketer's chat groups, by
driving the chat clients' windows on a desktop or through a OneBot 11 robot
host. It counts every delivery and skip and shows the day in charts, and also
runs without a display as a systemd user service driven through an HTTP API.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-chart.js")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
