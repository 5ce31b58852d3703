# Installation and the two Debian packages: `zembrola` (the server, nothing of Qt) and
# `brasswick` (the panel). Both programs live in /usr/lib/zembrola beside the sample
# zembrola.ini, since the panel looks for the server and the file beside itself; /usr/bin
# holds links under lower-case names. scripts/package_debian.sh makes both files.
include(GNUInstallDirs)
set(ZEMBROLA_PACKAGE_VERSION ${PROJECT_VERSION})
set(ZEMBROLA_PROGRAM_DIR lib/zembrola)
set(ZEMBROLA_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)

# The first start of the panel from the build tree finds a file to show; one already there
# (written by the panel or an operator) is kept.
if(NOT EXISTS ${CMAKE_BINARY_DIR}/bin/zembrola.ini)
    file(COPY ${ZEMBROLA_PACKAGING}/zembrola.ini DESTINATION ${CMAKE_BINARY_DIR}/bin)
endif()

install(TARGETS Zembrola zembrola_ping RUNTIME DESTINATION ${ZEMBROLA_PROGRAM_DIR} COMPONENT server)
install(FILES ${ZEMBROLA_PACKAGING}/zembrola.ini DESTINATION ${ZEMBROLA_PROGRAM_DIR}
        COMPONENT server)
install(FILES ${ZEMBROLA_PACKAGING}/zembrola.ini DESTINATION share/zembrola COMPONENT server)
install(FILES ${ZEMBROLA_PACKAGING}/zembrola@.service DESTINATION /lib/systemd/system
        COMPONENT server)

# Debian wants a copyright file and a compressed change log in every package's doc folder.
set(ZEMBROLA_DOC_STAGE ${CMAKE_BINARY_DIR}/packaging_doc)
file(MAKE_DIRECTORY ${ZEMBROLA_DOC_STAGE})
string(TIMESTAMP ZEMBROLA_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(package zembrola brasswick)
    file(WRITE ${ZEMBROLA_DOC_STAGE}/${package}.changelog
         "${package} (${ZEMBROLA_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
         "  * Packaged with CPack.\n\n"
         " -- Zembrola developers <developers@zembrola.net>  ${ZEMBROLA_PACKAGE_DATE}\n")
endforeach()
find_program(ZEMBROLA_GZIP gzip)
foreach(package zembrola brasswick)
    if(package STREQUAL "zembrola")
        set(component server)
    else()
        set(component panel)
    endif()
    # -n: no name or time inside, so the same input gives the same bytes.
    install(CODE "execute_process(COMMAND ${ZEMBROLA_GZIP} -9n -c
                      ${ZEMBROLA_DOC_STAGE}/${package}.changelog
                  OUTPUT_FILE ${ZEMBROLA_DOC_STAGE}/${package}.changelog.gz)"
            COMPONENT ${component})
    install(FILES ${ZEMBROLA_DOC_STAGE}/${package}.changelog.gz
            DESTINATION share/doc/${package} RENAME changelog.gz COMPONENT ${component})
    install(FILES ${ZEMBROLA_PACKAGING}/copyright DESTINATION share/doc/${package}
            COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/zembrola COMPONENT server)
# The manual page, compressed as Debian wants it.
install(CODE "execute_process(COMMAND ${ZEMBROLA_GZIP} -9n -c ${ZEMBROLA_PACKAGING}/zembrola.1
              OUTPUT_FILE ${ZEMBROLA_DOC_STAGE}/zembrola.1.gz)"
        COMPONENT server)
install(FILES ${ZEMBROLA_DOC_STAGE}/zembrola.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT server)

install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin)
              file(CREATE_LINK ../${ZEMBROLA_PROGRAM_DIR}/Zembrola
                   \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zembrola SYMBOLIC)"
        COMPONENT server)

if(ZEMBROLA_PANEL)
    install(TARGETS Brasswick RUNTIME DESTINATION ${ZEMBROLA_PROGRAM_DIR} COMPONENT panel)
    install(FILES ${ZEMBROLA_PACKAGING}/brasswick.desktop DESTINATION share/applications
            COMPONENT panel)
    install(FILES ${ZEMBROLA_PACKAGING}/brasswick.svg
            DESTINATION share/icons/hicolor/scalable/apps COMPONENT panel)
    install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin)
                  file(CREATE_LINK ../${ZEMBROLA_PROGRAM_DIR}/Brasswick
                       \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/brasswick SYMBOLIC)"
            COMPONENT panel)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${ZEMBROLA_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "Zembrola developers <developers@zembrola.net>")
set(CPACK_PACKAGE_VENDOR "Zembrola")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server)
if(ZEMBROLA_PANEL)
    list(APPEND CPACK_COMPONENTS_ALL panel)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.zembrola.net/")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zembrola)
set(CPACK_DEBIAN_PANEL_PACKAGE_NAME brasswick)
# Upgrades restart the running instances, removals stop them.
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${ZEMBROLA_PACKAGING}/debian/postinst
    ${ZEMBROLA_PACKAGING}/debian/prerm ${ZEMBROLA_PACKAGING}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PANEL_PACKAGE_DEPENDS "zembrola (= ${ZEMBROLA_PACKAGE_VERSION})")
string(CONCAT CPACK_COMPONENT_SERVER_DESCRIPTION
       "Netplay server for arcade-game emulators\n"
       "Zembrola logs emulator clients in over UDP, keeps the users and game rooms,\n"
       "relays chat and runs each game's input exchange in lock step. A systemd\n"
       "template unit runs one server per instance folder under /var/lib/zembrola.")
string(CONCAT CPACK_COMPONENT_PANEL_DESCRIPTION
       "Control panel of the Zembrola netplay server\n"
       "Brasswick writes zembrola.ini, starts and stops the server beside it and shows\n"
       "the addresses to give to players.")
include(CPack)
