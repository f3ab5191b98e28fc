# Test of cmake/CheckOsHeaders.cmake on small trees made here (WORK_DIR): a tree whose link leads to
# a file outside it passes, as links are not followed (a Wine prefix links to the whole file
# system), and so do build folders; an operating-system header or a <windows.h> macro name in a
# platform header is refused.
cmake_minimum_required(VERSION 3.25)

function(run_check root expect_ok expect_text)
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${root} -P ${CHECK_SCRIPT}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(expect_ok AND NOT result EQUAL 0)
        message(FATAL_ERROR "${root}: refused, but should pass:\n${output}")
    endif()
    if(NOT expect_ok AND result EQUAL 0)
        message(FATAL_ERROR "${root}: passed, but should be refused")
    endif()
    if(expect_text AND NOT output MATCHES "${expect_text}")
        message(FATAL_ERROR "${root}: the output does not name ${expect_text}:\n${output}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(bad_include "#include <unistd.h>\n")

# Links and build folders are not walked.
set(clean ${WORK_DIR}/clean)
file(WRITE ${WORK_DIR}/outside/evil.cpp "${bad_include}")
file(WRITE ${clean}/qvaux/good.cpp "#include <string>\n")
file(WRITE ${clean}/build/win64/generated.cpp "${bad_include}")
file(CREATE_LINK ${WORK_DIR}/outside ${clean}/qvaux/linked SYMBOLIC)
run_check(${clean} TRUE "")

# A system header outside platform/.
file(WRITE ${WORK_DIR}/header/runtime/bad.cpp "#include <windows.h>\n")
run_check(${WORK_DIR}/header FALSE "runtime/bad.cpp")

# A platform header that declares a name <windows.h> defines as a macro.
file(WRITE ${WORK_DIR}/macro/platform/include/platform/files.h
     "bool RemoveDirectory(const char* path);\n")
run_check(${WORK_DIR}/macro FALSE "platform/include/platform/files.h")
