# What `cmake --install` puts where, and the Debian package that CPack makes of it.
include(GNUInstallDirs)

# The latest entry of packaging/changelog names the version and the maintainer; both must be the
# project's own, so the package and its changelog cannot disagree.
set(qvb_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qvb_changelog}
                                                               ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${qvb_changelog} qvb_changelog_head LIMIT_COUNT 1)
if(NOT qvb_changelog_head MATCHES "^qvb \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${qvb_changelog_head}', "
                      "not an entry for version ${PROJECT_VERSION}")
endif()
file(STRINGS ${qvb_changelog} qvb_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT qvb_changelog_trailer MATCHES "^ -- ([^<]+ <[^>]+>)  ")
  message(FATAL_ERROR "packaging/changelog's first entry has no ' -- NAME <ADDRESS>  DATE' line")
endif()
set(qvb_maintainer "${CMAKE_MATCH_1}")

# Debian's machine-readable copyright file, made from LICENSE (MIT, which Debian calls Expat):
# its copyright line, then its text, each line indented and each empty line a lone full stop.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE qvb_license)
if(NOT qvb_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line followed by the licence text")
endif()
set(qvb_copyright_holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" qvb_license_text)
string(REPLACE "\n\n" "\n.\n" qvb_license_text "${qvb_license_text}")
string(REPLACE "\n" "\n " qvb_license_text "${qvb_license_text}")
set(qvb_packaging_dir ${PROJECT_BINARY_DIR}/packaging)
file(CONFIGURE OUTPUT ${qvb_packaging_dir}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qvb

Files: *
Copyright: ${qvb_copyright_holder}
License: Expat
 ${qvb_license_text}
")

# Man pages and the changelog are installed compressed, as Debian wants them: gzip -9, with no
# name or time stored, so that the same sources give the same package.
set(qvb_compressed "")
foreach(source man/qvbmain.1 man/qvbutil.1 man/qvbcmd.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${qvb_packaging_dir}/${name}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND sh -c "gzip -9 -n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/${source}
                             ${output}
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source}
                     COMMENT "Compressing ${source}" VERBATIM)
  list(APPEND qvb_compressed ${output})
endforeach()
add_custom_target(qvb_compressed_docs ALL DEPENDS ${qvb_compressed})

# The front end finds the worker beside its own program file, so the three stay together.
install(TARGETS qvbmain qvbutil qvbcmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${qvb_packaging_dir}/qvbmain.1.gz ${qvb_packaging_dir}/qvbutil.1.gz
              ${qvb_packaging_dir}/qvbcmd.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The README with the files it links to, so that its links work where it is installed.
install(FILES README.md ARCHITECTURE.md ${qvb_packaging_dir}/copyright
              ${qvb_packaging_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME qvb)
set(CPACK_PACKAGE_VENDOR "qvb developers")
set(CPACK_PACKAGE_CONTACT "${qvb_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "date-driven backup utility for the Linux terminal")
# Lines of at most 80 columns, as Debian's control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "Backs up every file dated on or after a start date. Before copying it finds
names that occur in several directories and lets you erase or rename one copy;
it stages the files, zips them into one dated archive when asked and moves the
result to a target drive. qvbmain is the windowed front end, qvbutil the worker
(which also runs unattended, from a schedule) and qvbcmd the DOS command
interpreter both use.")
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
      "libc6, libstdc++6, libgcc-s1, libncursesw6, libtinfo6, libdeflate0, zlib1g")
endif()
include(CPack)
