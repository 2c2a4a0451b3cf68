# The Debian package, made by CPack from the install rules (scripts/package.sh).
# CPack rather than a debian/ folder: the file list, the version and the
# install layout then have one source, the install rules above, and packaging
# needs no second build system; dpkg-shlibdeps still derives the library
# dependencies from the binaries themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vellum developers <vellum@localhost>")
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
# What the binaries do not link but the window needs to start and to look as
# laid out: Qt's display plugins (xcb, wayland) and the font the fixed layout
# was drawn for. German texts of Qt's standard buttons come with the
# translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
