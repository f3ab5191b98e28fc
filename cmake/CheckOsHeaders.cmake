# Fails when a source file outside platform/ includes an operating-system header, or when the
# program's own modules include the standard library's file system.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_ROOT}
    ${SOURCE_ROOT}/*.cpp ${SOURCE_ROOT}/*.h ${SOURCE_ROOT}/*.hpp ${SOURCE_ROOT}/*.cc)
set(pattern "#[ \t]*include[ \t]*<(unistd\\.h|fcntl\\.h|pthread\\.h|windows\\.h|dirent\\.h|dlfcn\\.h|spawn\\.h|signal\\.h|semaphore\\.h|termios\\.h|pwd\\.h|grp\\.h|poll\\.h|syslog\\.h|sys/[^>]*|linux/[^>]*|netinet/[^>]*|arpa/[^>]*)>")
set(bad "")
foreach(f ${sources})
    if(f MATCHES "^(platform/|build/|build-|\\.)")
        continue()
    endif()
    file(STRINGS ${SOURCE_ROOT}/${f} hits REGEX "${pattern}")
    if(hits)
        list(APPEND bad "${f}: ${hits}")
    endif()
    # Whether two names are one file, and how names resolve, are questions for the platform layer:
    # the standard library's file system knows nothing of its rules (names without regard to case).
    if(f MATCHES "^(qvaux|runtime|qvquarnsetup)/")
        file(STRINGS ${SOURCE_ROOT}/${f} hits REGEX "#[ \t]*include[ \t]*<(filesystem|experimental/filesystem)>")
        if(hits)
            list(APPEND bad "${f}: ${hits} (use the platform's file calls)")
        endif()
    endif()
endforeach()
if(bad)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "Headers only the platform layer may include:\n  ${text}")
endif()
