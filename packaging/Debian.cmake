# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package is built by debian/rules (dpkg-buildpackage, see
# scripts/package.sh) from these same install rules. Its version is the
# newest entry of debian/changelog, which dpkg reads; a changelog that names
# another version than the project would ship a package that contradicts
# itself, so the build stops here already.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^vellum \\(([^)]+)\\) ")
    message(FATAL_ERROR "debian/changelog: the first line names no version: ${newest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR
        "debian/changelog begins with version ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
