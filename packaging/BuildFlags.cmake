# SPDX-License-Identifier: GPL-3.0-or-later
# The compiler and linker flags Debian builds its packages with, as
# dpkg-buildflags gives them with every hardening feature on: stack
# protector, checked libc calls (_FORTIFY_SOURCE), format checks, read-only
# relocations bound at start (relro, now). They apply to every target, so the
# programs the tests run are built as the package's are. debian/rules turns
# this off: dh hands the package's build the same flags itself.
#
# Optimisation and debug information stay with the build type: -O and -g of
# dpkg-buildflags are left out. A sanitizer build (VELLUM_SANITIZE, or
# -fsanitize= in the flags) takes none of them: _FORTIFY_SOURCE's checked
# calls bypass the sanitizers' interceptors, and such a build is never
# packaged. Without dpkg-buildflags (not a Debian system) the build goes on
# without them and says so.
option(VELLUM_DEBIAN_BUILDFLAGS "Build with the flags of dpkg-buildflags (hardening)" ON)

function(vellum_apply_debian_buildflags)
    if(NOT VELLUM_DEBIAN_BUILDFLAGS)
        return()
    endif()
    string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
    if(VELLUM_SANITIZE OR "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}" MATCHES "-fsanitize=")
        message(STATUS "Sanitizer build: without the flags of dpkg-buildflags")
        return()
    endif()
    find_program(DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT DPKG_BUILDFLAGS)
        message(WARNING "dpkg-buildflags not found: building without Debian's hardening flags")
        return()
    endif()
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE value
            OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
        endif()
        separate_arguments(flags UNIX_COMMAND "${value}")
        list(FILTER flags EXCLUDE REGEX "^-(O[0-9sgz]?|g[0-9]?)$")
        set(${kind} ${flags})
    endforeach()
    add_compile_options(${CPPFLAGS} ${CXXFLAGS})
    add_link_options(${LDFLAGS})
    string(REPLACE ";" " " shown "${CPPFLAGS};${CXXFLAGS};${LDFLAGS}")
    message(STATUS "dpkg-buildflags: ${shown}")
endfunction()

vellum_apply_debian_buildflags()
