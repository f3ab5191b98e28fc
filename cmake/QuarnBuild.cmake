# Build helpers shared by all modules.

include(GoogleTest)

# The four parts of QUARN_FILE_VERSION, in QUARN_VERSION_MAJOR ... QUARN_VERSION_REVISION.
macro(quarn_split_file_version)
    string(REPLACE "." ";" _quarn_parts "${QUARN_FILE_VERSION}")
    list(LENGTH _quarn_parts _quarn_count)
    if(NOT _quarn_count EQUAL 4)
        message(FATAL_ERROR "QUARN_FILE_VERSION must have four parts: ${QUARN_FILE_VERSION}")
    endif()
    list(GET _quarn_parts 0 QUARN_VERSION_MAJOR)
    list(GET _quarn_parts 1 QUARN_VERSION_MINOR)
    list(GET _quarn_parts 2 QUARN_VERSION_BUILD)
    list(GET _quarn_parts 3 QUARN_VERSION_REVISION)
endmacro()

# Windows programs carry their resources in one resource script per program, written when the build
# is generated from the entries the calls below collect (target property QUARN_RC_ENTRIES).
function(quarn_add_rc_entries target)
    get_target_property(rc ${target} QUARN_RC_FILE)
    if(NOT rc)
        set(rc ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}/resources.rc)
        set_target_properties(${target} PROPERTIES QUARN_RC_FILE ${rc})
        file(GENERATE OUTPUT ${rc} CONTENT
            "// Generated: the resources of ${target}.\n$<JOIN:$<TARGET_PROPERTY:${target},QUARN_RC_ENTRIES>,\n>\n")
        target_sources(${target} PRIVATE ${rc})
    endif()
    set_property(TARGET ${target} APPEND PROPERTY QUARN_RC_ENTRIES ${ARGN})
endfunction()

# Gives a program the four-part file version (QUARN_FILE_VERSION) the platform's file-version
# reader finds: an ELF note on POSIX; on Windows the version resource, with the application
# manifest (common controls 6, the supported systems, no elevation).
function(quarn_add_version_note target)
    quarn_split_file_version()
    if(WIN32)
        set(comma "${QUARN_VERSION_MAJOR},${QUARN_VERSION_MINOR},${QUARN_VERSION_BUILD},${QUARN_VERSION_REVISION}")
        set(manifest ${CMAKE_BINARY_DIR}/generated/quarn.manifest)
        configure_file(${CMAKE_SOURCE_DIR}/cmake/quarn.manifest.in ${manifest} @ONLY)
        get_target_property(output ${target} OUTPUT_NAME)
        if(NOT output)
            set(output ${target})
        endif()
        quarn_add_rc_entries(${target}
"1 VERSIONINFO
FILEVERSION ${comma}
PRODUCTVERSION ${comma}
FILEFLAGSMASK 0x3f
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x1
FILESUBTYPE 0x0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040704e4\"
    BEGIN
      VALUE \"CompanyName\", \"Velmora\"
      VALUE \"FileDescription\", \"${output}\"
      VALUE \"FileVersion\", \"${QUARN_FILE_VERSION}\"
      VALUE \"InternalName\", \"${output}\"
      VALUE \"OriginalFilename\", \"${output}.exe\"
      VALUE \"ProductName\", \"Quarn\"
      VALUE \"ProductVersion\", \"${QUARN_FILE_VERSION}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x407, 1252
  END
END"
            "1 24 \"${manifest}\"")
        set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}/resources.rc
            APPEND PROPERTY OBJECT_DEPENDS ${manifest})
        return()
    endif()
    set(note ${CMAKE_BINARY_DIR}/generated/versionnote.S)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/versionnote.S.in ${note} @ONLY)
    target_sources(${target} PRIVATE ${note})
endfunction()

# Embeds files into a program as resources found by type and id (platform/resources.h):
#   quarn_add_resources(target TYPE ID FILE [TYPE ID FILE ...])
# On Windows they are resources of the program's resource script (custom types, upper case as the
# resource compiler keeps them); elsewhere the files are linked in with .incbin, so even large ones
# cost nothing at configure time.
function(quarn_add_resources target)
    set(args ${ARGN})
    list(LENGTH args count)
    math(EXPR rest "${count} % 3")
    if(count EQUAL 0 OR NOT rest EQUAL 0)
        message(FATAL_ERROR "quarn_add_resources(${target} TYPE ID FILE ...): triples expected")
    endif()
    if(WIN32)
        set(entries "")
        set(files "")
        while(args)
            list(POP_FRONT args type id file)
            get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
            string(TOUPPER "${type}" type)
            list(APPEND entries "${id} ${type} \"${file}\"")
            list(APPEND files "${file}")
        endwhile()
        quarn_add_rc_entries(${target} ${entries})
        set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}/resources.rc
            APPEND PROPERTY OBJECT_DEPENDS ${files})
        return()
    endif()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated/${target})
    set(asm "\t.section .rodata.quarn_resources,\"a\"\n")
    set(decls "")
    set(entries "")
    set(files "")
    set(index 0)
    while(args)
        list(POP_FRONT args type id file)
        get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        set(sym "quarn_resource_${target}_${index}")
        string(MAKE_C_IDENTIFIER "${sym}" sym)
        string(APPEND asm "\t.balign 16\n\t.globl ${sym}_begin\n\t.hidden ${sym}_begin\n${sym}_begin:\n"
                          "\t.incbin \"${file}\"\n\t.globl ${sym}_end\n\t.hidden ${sym}_end\n${sym}_end:\n")
        string(APPEND decls "extern \"C\" const unsigned char ${sym}_begin[];\nextern \"C\" const unsigned char ${sym}_end[];\n")
        string(APPEND entries "    {\"${type}\", ${id}, ${sym}_begin, static_cast<std::size_t>(${sym}_end - ${sym}_begin)},\n")
        list(APPEND files "${file}")
        math(EXPR index "${index} + 1")
    endwhile()
    string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")
    file(CONFIGURE OUTPUT ${dir}/resources.S CONTENT "${asm}")
    file(CONFIGURE OUTPUT ${dir}/resources.cpp CONTENT
"// Generated by quarn_add_resources: the resource table of ${target}.
#include <cstddef>

#include \"platform/resources.h\"

${decls}
namespace {
const platform::ResourceEntry kEntries[] = {
${entries}};
const bool kRegistered = platform::RegisterResources(kEntries, sizeof(kEntries) / sizeof(kEntries[0]));
} // namespace
")
    set_source_files_properties(${dir}/resources.S PROPERTIES OBJECT_DEPENDS "${files}")
    target_sources(${target} PRIVATE ${dir}/resources.S ${dir}/resources.cpp)
endfunction()

# One GoogleTest program of a module, registered test by test with CTest:
#   quarn_add_gtest(name SOURCES a.cpp b.cpp LIBS qvaux ...)
function(quarn_add_gtest name)
    cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    quarn_add_version_note(${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QUARN_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
