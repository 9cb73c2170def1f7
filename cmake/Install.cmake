# What `cmake --install` puts where, and the Debian package CPack makes of it:
#   bin/walletward, share/man/man1/walletward.1, share/doc/walletward/
include(GNUInstallDirs)

install(TARGETS walletward RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/walletward.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/sealed-file.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME walletward)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The WALLETWARD authors")
set(CPACK_PACKAGE_CONTACT "The WALLETWARD authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "register of credit cards, with letters for lost cards")
set(CPACK_PACKAGE_DESCRIPTION
    "Keeps the name, account number, expiration date and the card company's address of each card in a plain text file, lists the cards on the screen or the printer, prints a letter to the card company for each lost or destroyed card, and scrambles the card file with a numeric seed. Runs in any terminal of at least 80 x 25.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The dependencies are those of the libraries the binary links, as
# dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Printing through a command line needs /bin/sh, which every Debian system
# has; CUPS's lp is the usual command, suggested rather than required.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
# The PDF route draws in DejaVu Sans Mono, found through fontconfig; no
# library names it, so it is recommended here (without it that route says
# what to install).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
include(CPack)
