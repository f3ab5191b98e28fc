# Fails when a source file outside platform/ includes an operating-system header, or when the
# program's own modules include the standard library's file system.
# Today's policies: a recursive glob does not follow links.
cmake_policy(VERSION 3.25)
# Build folders are not walked: they may hold a whole Wine prefix.
file(GLOB top_entries RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*)
set(sources "")
foreach(entry ${top_entries})
    if(entry MATCHES "^(build|\\.)" OR NOT IS_DIRECTORY ${SOURCE_ROOT}/${entry})
        continue()
    endif()
    file(GLOB_RECURSE found RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/${entry}/*.cpp
        ${SOURCE_ROOT}/${entry}/*.h ${SOURCE_ROOT}/${entry}/*.hpp ${SOURCE_ROOT}/${entry}/*.cc)
    list(APPEND sources ${found})
endforeach()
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
# The platform's headers are included beside <windows.h> in the Windows implementation, which
# defines these names as macros: a declaration would silently take the macro's name.
file(GLOB platform_headers ${SOURCE_ROOT}/platform/include/platform/*.h)
set(macros "CopyFile|DeleteFile|MoveFile|GetComputerName|GetUserName|GetSystemDirectory|GetMessage|WinHelp|RemoveDirectory|CreateDirectory|SecureZeroMemory|GetProfileString|GetProfileInt|WriteProfileString|GetPrivateProfileString|GetPrivateProfileInt|WritePrivateProfileString|GetTempPath|GetModuleFileName|GetEnvironmentVariable|SetEnvironmentVariable|FindResource|LoadString|MessageBox|GetFileAttributes|CreateFile|CreateEvent|CreateMutex|GetVersionEx|FormatMessage|OutputDebugString|ShellExecute|ShellExecuteEx|LoadLibrary|CreateProcess|GetCommandLine|ExpandEnvironmentStrings|GetFullPathName|GetCurrentDirectory|SetCurrentDirectory|GetFileVersionInfo|GetFileVersionInfoSize|VerQueryValue")
foreach(header ${platform_headers})
    file(STRINGS ${header} hits REGEX "(^|[^A-Za-z0-9_:])(${macros})[ \t]*\\(")
    if(hits)
        file(RELATIVE_PATH name ${SOURCE_ROOT} ${header})
        list(APPEND bad "${name}: ${hits} (a macro of <windows.h>: choose another name)")
    endif()
endforeach()
if(bad)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "Source rules broken (system headers only in platform/, no <windows.h> macro names in its headers):\n  ${text}")
endif()
