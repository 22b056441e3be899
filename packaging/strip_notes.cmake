# Run by CPack on the staged files before it packs them: removes the
# compiler's .comment and .note sections from every program, as Debian's
# own packaging tools do (strip alone keeps them).
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER staged INCLUDE REGEX "/bin/[^/]+$")
foreach(program IN LISTS staged)
    execute_process(COMMAND ${CPACK_KORVATH_STRIP} --remove-section=.comment
        --remove-section=.note "${program}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot strip ${program}")
    endif()
endforeach()
