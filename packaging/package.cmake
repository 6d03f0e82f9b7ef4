# The Debian package: what CPack builds and what the installed tree holds
# beside the programs (compressed manual pages, changelog and copyright).

find_program(FOTRIX_GZIP gzip REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/changelog)

# The changelog's newest entry is the release being built.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^fotrix \\(([^)]*)\\) " changelog_entry "${changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is for version "
                      "'${CMAKE_MATCH_1}', not ${PROJECT_VERSION}")
endif()

# Manual pages and the changelog as Debian wants them: gzip -9 without the
# file's name and time, so that the same sources give the same package.
set(compressed_files)
foreach(source IN ITEMS docs/man/fotrix.1 docs/man/fotrix-sim.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(copy ${PROJECT_BINARY_DIR}/packaging/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copy}
    COMMAND ${FOTRIX_GZIP} -9nf ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed_files ${copy}.gz)
endforeach()
add_custom_target(fotrix_package_files ALL DEPENDS ${compressed_files})

# The copyright file in the machine-readable Debian format, made from
# LICENSE so that the two cannot drift apart.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence text with one copyright line")
endif()
set(license_holder "${CMAKE_MATCH_1}")
set(license_body "${CMAKE_MATCH_2}")
string(REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REPLACE "\n" "\n " license_body "${license_body}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Fotrix\n"
  "Upstream-Contact: Fotrix developers <dev@fotrix.invalid>\n"
  "\n"
  "Files: *\n"
  "Copyright: ${license_holder}\n"
  "License: Expat\n"
  " ${license_body}\n")

install(FILES ${PROJECT_BINARY_DIR}/packaging/fotrix.1.gz ${PROJECT_BINARY_DIR}/packaging/fotrix-sim.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${PROJECT_BINARY_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fotrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Fotrix developers <dev@fotrix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Still-picture capture from a two-port video digitiser card into TIFF files")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packaged programs are stripped; the build tree's programs, with the
# same build ID, are their symbol files.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
