# Embeds the public key that verifies the setup packages (QUARN_SIGNING_PUBLIC_KEY, a DER X.509
# SubjectPublicKeyInfo) into the build, as the generated header qvquarnsetup/signingkey.h of the
# interface target quarn_signing_key. A build with the repository's development key says so
# (kSigningKeyIsDevelopmentKey); a release build refuses that key.

set(QUARN_DEVELOPMENT_PUBLIC_KEY ${CMAKE_SOURCE_DIR}/development-signing-key/quarn-dev-public.der)

if(NOT EXISTS "${QUARN_SIGNING_PUBLIC_KEY}" OR IS_DIRECTORY "${QUARN_SIGNING_PUBLIC_KEY}")
    message(FATAL_ERROR "QUARN_SIGNING_PUBLIC_KEY: no such file: ${QUARN_SIGNING_PUBLIC_KEY}")
endif()
file(SIZE "${QUARN_SIGNING_PUBLIC_KEY}" _quarn_key_size)
if(_quarn_key_size EQUAL 0)
    message(FATAL_ERROR "QUARN_SIGNING_PUBLIC_KEY: empty file: ${QUARN_SIGNING_PUBLIC_KEY}")
endif()

# Compared by the key the files hold (modulus and exponent), so a copy of the development key
# elsewhere, or in another spelling, is recognised too. Reading the key also refuses a file with
# anything after the key.
include(${CMAKE_CURRENT_LIST_DIR}/QuarnPublicKeyCheck.cmake)
set(_quarn_key_is_dev false)
if(EXISTS ${QUARN_DEVELOPMENT_PUBLIC_KEY})
    quarn_is_same_public_key("${QUARN_SIGNING_PUBLIC_KEY}" ${QUARN_DEVELOPMENT_PUBLIC_KEY}
                             _quarn_key_is_dev)
else()
    quarn_read_public_key("${QUARN_SIGNING_PUBLIC_KEY}" _quarn_modulus _quarn_exponent)
endif()
if(_quarn_key_is_dev)
    if(QUARN_RELEASE)
        message(FATAL_ERROR "QUARN_RELEASE=ON with the development signing key: set "
                            "QUARN_SIGNING_PUBLIC_KEY to the publisher's public key (DER)")
    endif()
    message(STATUS "Signing key: the development key (for tests and the demo only)")
else()
    message(STATUS "Signing key: ${QUARN_SIGNING_PUBLIC_KEY}")
endif()

file(READ "${QUARN_SIGNING_PUBLIC_KEY}" _quarn_key_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _quarn_key_bytes "${_quarn_key_hex}")
# Twelve bytes a line (CMake's regular expressions have no counted repetition).
string(REPEAT "0x[0-9a-f][0-9a-f]," 12 _quarn_key_line)
string(REGEX REPLACE "(${_quarn_key_line})" "\\1\n    " _quarn_key_bytes "${_quarn_key_bytes}")
string(REPLACE ",0x" ", 0x" _quarn_key_bytes "${_quarn_key_bytes}")
string(STRIP "${_quarn_key_bytes}" _quarn_key_bytes)

set(QUARN_SIGNING_KEY_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/signingkey)
file(CONFIGURE OUTPUT ${QUARN_SIGNING_KEY_INCLUDE_DIR}/qvquarnsetup/signingkey.h CONTENT
"// Generated from ${QUARN_SIGNING_PUBLIC_KEY}: the public key the setup packages are verified with.
#pragma once

#include <cstdint>

// True when this build verifies with the repository's development key, which is for tests and the
// demo only; the program says so in its log.
inline constexpr bool kSigningKeyIsDevelopmentKey = ${_quarn_key_is_dev};

// DER X.509 SubjectPublicKeyInfo of the RSA key.
inline constexpr std::uint8_t kSigningPublicKeyDer[] = {
    ${_quarn_key_bytes}
};
")

# Reconfigure when either key file changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUARN_SIGNING_PUBLIC_KEY}")
if(EXISTS ${QUARN_DEVELOPMENT_PUBLIC_KEY})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUARN_DEVELOPMENT_PUBLIC_KEY})
endif()

add_library(quarn_signing_key INTERFACE)
target_include_directories(quarn_signing_key INTERFACE ${QUARN_SIGNING_KEY_INCLUDE_DIR})
