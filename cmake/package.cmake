# The Linux installation and its Debian package (cpack -G DEB in a release build):
#   /usr/lib/kuvo/          kuvo_zeph, kuvo-helper, assets/, runtime/ (the core, its rule sets
#                           and their notices when KUVO_PACKAGE_RUNTIME names them, else empty
#                           folders for an administrator to fill)
#   /usr/bin/kuvo           a link to the program
#   /usr/lib/systemd/system kuvo-helper.socket and .service
#   /usr/share/applications, metainfo, icons/hicolor, doc/kuvo
# Every file is root's and carries no capability: the helper service gets CAP_NET_ADMIN from its
# unit, and the maintainer scripts make its accounts and enable its socket.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR KUVO_HOST_ONLY OR KUVO_FUZZ)
  return()
endif()

include(GNUInstallDirs)
set(kuvo_package_dir ${CMAKE_SOURCE_DIR}/packaging/linux)
# Debian keeps programs' private folders under /usr/lib, not the multiarch folder.
set(kuvo_lib_dir lib/kuvo)

install(TARGETS kuvo_zeph kuvo_helper RUNTIME DESTINATION ${kuvo_lib_dir})
# /usr/lib rather than bookworm's /lib: lintian names it the standard place, systemd and
# deb-systemd-helper read both, and a later move between the two would be lost on merged /usr.
install(FILES ${kuvo_package_dir}/kuvo-helper.socket ${kuvo_package_dir}/kuvo-helper.service
        DESTINATION lib/systemd/system)
# The licence notices the client shows; no font (the package depends on the system's) and no
# core or rule sets (not part of the build).
install(FILES ${CMAKE_BINARY_DIR}/runtime/GPL-3.0.txt DESTINATION ${kuvo_lib_dir}/runtime
        OPTIONAL)
install(DIRECTORY DESTINATION ${kuvo_lib_dir}/runtime/sing-box)
install(DIRECTORY DESTINATION ${kuvo_lib_dir}/runtime/rules)

# A release's runtime folder (scripts/make-runtime; scripts/package --runtime sets this), laid
# over runtime/ where the helper reads the core and the rule sets. Only the core is executable:
# the cronet library, the rule sets and the notices are data to the package.
set(KUVO_PACKAGE_RUNTIME "" CACHE PATH
    "Runtime folder the package ships: sing-box/, rules/ and their notices (empty: no core)")
if(KUVO_PACKAGE_RUNTIME)
  foreach(file sing-box/sing-box rules/geosite-cn.srs rules/geoip-cn.srs)
    if(NOT EXISTS ${KUVO_PACKAGE_RUNTIME}/${file})
      message(FATAL_ERROR "KUVO_PACKAGE_RUNTIME has no ${file}")
    endif()
  endforeach()
  install(DIRECTORY ${KUVO_PACKAGE_RUNTIME}/ DESTINATION ${kuvo_lib_dir}/runtime
          FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
          REGEX "/sing-box/sing-box$"
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                      WORLD_EXECUTE)
endif()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
file(CREATE_LINK ../lib/kuvo/kuvo_zeph ${CMAKE_BINARY_DIR}/package/kuvo SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package/kuvo DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${kuvo_package_dir}/run.kuvo.zeph.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
string(TIMESTAMP KUVO_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${kuvo_package_dir}/run.kuvo.zeph.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/package/run.kuvo.zeph.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/run.kuvo.zeph.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(kuvo_icons ${CMAKE_BINARY_DIR}/package/icons)
add_custom_command(
  OUTPUT ${kuvo_icons}/256x256/apps/run.kuvo.zeph.png
  COMMAND kuvo_icon_export ${CMAKE_SOURCE_DIR}/host/resources/kuvo.ico ${kuvo_icons} run.kuvo.zeph
  DEPENDS kuvo_icon_export ${CMAKE_SOURCE_DIR}/host/resources/kuvo.ico
  COMMENT "Icons from kuvo.ico")
add_custom_target(kuvo_package_icons ALL DEPENDS ${kuvo_icons}/256x256/apps/run.kuvo.zeph.png)
install(DIRECTORY ${kuvo_icons}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

install(FILES ${kuvo_package_dir}/README.Debian ${kuvo_package_dir}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian's compressed changelog and manual page, made reproducibly (no names or times in gzip).
find_program(KUVO_GZIP gzip REQUIRED)
string(TIMESTAMP KUVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${kuvo_package_dir}/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz ${CMAKE_BINARY_DIR}/package/kuvo.1.gz
  COMMAND ${KUVO_GZIP} -9nc ${CMAKE_BINARY_DIR}/package/changelog
          > ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND ${KUVO_GZIP} -9nc ${kuvo_package_dir}/kuvo.1 > ${CMAKE_BINARY_DIR}/package/kuvo.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog ${kuvo_package_dir}/kuvo.1
  VERBATIM)
add_custom_target(kuvo_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz
                                                ${CMAKE_BINARY_DIR}/package/kuvo.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_BINARY_DIR}/package/kuvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kuvo)
set(CPACK_PACKAGE_VENDOR kuvo)
set(CPACK_PACKAGE_CONTACT "kuvo <support@kuvo.run>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the kuvo proxy subscription service")
if(KUVO_PACKAGE_RUNTIME)
  set(CPACK_PACKAGE_DESCRIPTION "Sign in, see the plan and connect through one of the account's
lines. The proxy core (sing-box) and its rule sets come with the
package and run in the kuvo-helper service for members of the group
kuvo; see README.Debian.")
else()
  set(CPACK_PACKAGE_DESCRIPTION "Sign in, see the plan and connect through one of the account's
lines. The proxy core (sing-box) is installed separately and runs in
the kuvo-helper service for members of the group kuvo; see README.Debian.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KUVO_WEBSITE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program loads at run time beside the libraries it links (those come from shlibdeps).
set(kuvo_package_depends adduser fonts-noto-cjk qt6-qpa-plugins qml6-module-qtqml
    qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-controls
    qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window)
list(JOIN kuvo_package_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# deb-systemd-helper and deb-systemd-invoke come from init-system-helpers, which is essential;
# the scripts start nothing where systemd is not running.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${kuvo_package_dir}/preinst ${kuvo_package_dir}/postinst ${kuvo_package_dir}/prerm
    ${kuvo_package_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
