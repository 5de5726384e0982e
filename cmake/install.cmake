# What `cmake --install` puts where, and the Debian package that CPack makes of it.
include(GNUInstallDirs)

# The front end finds the worker beside its own program file, so the three stay together.
install(TARGETS qvbmain qvbutil qvbcmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/qvbmain.1 man/qvbutil.1 man/qvbcmd.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The README with the files it links to, so that its links work where it is installed.
install(FILES README.md ARCHITECTURE.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME qvb)
set(CPACK_PACKAGE_VENDOR "qvb developers")
set(CPACK_PACKAGE_CONTACT "qvb developers <qvb@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "date-driven backup utility for the Linux terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "Backs up every file dated on or after a start date: finds names that occur in several \
directories, stages and zips the files and moves them to a target drive. qvbmain is the \
windowed front end, qvbutil the worker, qvbcmd the DOS command interpreter both use.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# The runtime libraries the programs link, as Debian names them: read from the binaries when
# dpkg-shlibdeps is there (CPack needs `file` for it too), else the Debian 12 names.
find_program(QVB_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(QVB_FILE file)
if(QVB_DPKG_SHLIBDEPS AND QVB_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libstdc++6, libgcc-s1, libncursesw6, libtinfo6, libzip4, libdeflate0, zlib1g")
endif()
include(CPack)
