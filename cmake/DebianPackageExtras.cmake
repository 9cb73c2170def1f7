# Run by CPack on the staged package tree, before the package is made: what
# only the Debian package holds.
#
# The package is made outside Debian's archive, so its first changelog entry
# closes no ITP bug; lintian's own text for the tag says to ignore it then.
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/usr/share/lintian/overrides/walletward"
     "# Not uploaded to Debian: there is no ITP bug to close.\n"
     "walletward: initial-upload-closes-no-bugs\n")
