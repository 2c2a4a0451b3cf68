# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, made by CPack from the install rules (scripts/package.sh).
# CPack rather than a debian/ folder: the file list, the version and the
# install layout then have one source, the install rules above, and packaging
# needs no second build system; dpkg-shlibdeps still derives the library
# dependencies from the binaries themselves.

# What Debian asks of every package beside the programs: the licence in the
# machine-readable copyright format, the changelog (this is a native package,
# so it is changelog.gz), both under the package's doc folder, and lintian's
# overrides for the German words of the programs it takes for typos.
set(debian_doc ${CMAKE_INSTALL_DATADIR}/doc/vellum)
set(debian_built ${PROJECT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${debian_built}/copyright @ONLY)
install(FILES ${debian_built}/copyright DESTINATION ${debian_doc})

# The changelog's newest entry is the release: a version that differs from the
# project's would ship a package that contradicts itself.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^vellum \\(([^)]+)\\) ")
    message(FATAL_ERROR "packaging/changelog: the first line names no version: ${newest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR
        "packaging/changelog begins with version ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${debian_built}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/changelog ${debian_built}/changelog
    COMMAND ${GZIP} -9nf ${debian_built}/changelog
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
add_custom_target(vellum_changelog ALL DEPENDS ${debian_built}/changelog.gz)
install(FILES ${debian_built}/changelog.gz DESTINATION ${debian_doc})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vellum)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELLUM_CONTACT})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELLUM_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check a copy of a folder against its original")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vellum compares every file below a source folder with the file at the same
relative place below a comparison folder: is it there, do its modification
time and size agree and, when asked, its bytes. The window lists the source
files with size and time and the results in green or red, with seven
counters; a run can be aborted and can write a log file. vellum-check does
the same check from a terminal. The program's texts are German.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries come from dpkg-shlibdeps; beside them only what the window
# loads without linking it: the font the fixed layout was drawn for. The X11
# display plugin is part of libqt6gui6; a Wayland session needs Qt's Wayland
# plugin (without it QT_QPA_PLATFORM=wayland fails, and the window falls
# back to XWayland only where that is the desktop's default), and Qt's
# standard buttons take their German texts from the translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
# Stripped as Debian strips (packaging/Strip.cmake), not by CPack's plain strip.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/Strip.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
