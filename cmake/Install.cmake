# What `cmake --install` puts where, and the Debian package CPack makes of it:
#   bin/walletward, libexec/walletward/walletward-typeset (the PDF route's
#   typesetter, found from the program's folder), share/man/man1/walletward.1.gz,
#   share/doc/walletward/
include(GNUInstallDirs)

# A placeholder that reaches nobody: whoever gives the package to others puts
# their own name and address here (-DWALLETWARD_MAINTAINER='Name <address>').
set(WALLETWARD_MAINTAINER "WALLETWARD maintainers <walletward@example.org>"
    CACHE STRING "Name and e-mail address of whoever builds the Debian package, as 'Name <address>'")

install(TARGETS walletward RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS walletward-typeset RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/walletward)
# The compiler's version notes in .comment are of no use in an installed
# binary; CPack's strip, which runs first, keeps them.
foreach(installed ${CMAKE_INSTALL_BINDIR}/walletward ${CMAKE_INSTALL_LIBEXECDIR}/walletward/walletward-typeset)
  install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                                \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}
                                COMMAND_ERROR_IS_FATAL ANY)")
endforeach()

# Debian keeps man pages and changelogs compressed (gzip -n: the same bytes
# on every build).
set(WALLETWARD_DOC_BUILD ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${WALLETWARD_DOC_BUILD})
foreach(doc walletward.1 changelog.Debian)
  add_custom_command(OUTPUT ${WALLETWARD_DOC_BUILD}/${doc}.gz
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/${doc} > ${WALLETWARD_DOC_BUILD}/${doc}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${doc} VERBATIM)
  list(APPEND WALLETWARD_COMPRESSED ${WALLETWARD_DOC_BUILD}/${doc}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${WALLETWARD_COMPRESSED})
install(FILES ${WALLETWARD_DOC_BUILD}/walletward.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The installed README sits beside the documents it links to, not in docs/.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(REPLACE "](docs/" "](" readme "${readme}")
file(WRITE ${WALLETWARD_DOC_BUILD}/README.md "${readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
install(FILES ${WALLETWARD_DOC_BUILD}/README.md ${PROJECT_SOURCE_DIR}/docs/sealed-file.md
              ${PROJECT_SOURCE_DIR}/docs/loss-letter.png ${WALLETWARD_DOC_BUILD}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME walletward)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The WALLETWARD authors")
set(CPACK_PACKAGE_CONTACT "${WALLETWARD_MAINTAINER}")
# The package's own revision of the upstream version: its changelog is
# changelog.Debian.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "register of credit cards, with letters for lost cards")
# Lines of at most 80 columns, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "Keeps the name, account number, expiration date and the card company's
address of each card in a plain text file, lists the cards on the screen or
the printer, prints a letter to the card company for each lost or destroyed
card, and scrambles the card file with a numeric seed or seals it with a
passphrase. Runs in any terminal of at least 80 x 25.")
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
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianPackageExtras.cmake)
include(CPack)
