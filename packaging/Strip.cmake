# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the staged files before it packs them: strips the programs
# as Debian's dh_strip does, symbols and the .comment and .note sections that
# nothing reads at run time (lintian: binary-has-unneeded-section).
find_program(STRIP strip REQUIRED)
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
if(NOT programs)
    message(FATAL_ERROR "Strip.cmake: no programs below ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
    execute_process(
        COMMAND ${STRIP} --remove-section=.comment --remove-section=.note --strip-all ${program}
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Strip.cmake: strip ${program} failed (${status})")
    endif()
endforeach()
