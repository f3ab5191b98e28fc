# Reads the RSA key of a DER X.509 SubjectPublicKeyInfo file, so that two key files are compared by
# the key they hold (modulus and exponent) and not by their bytes. A file with bytes after the DER
# structure is refused, as the program's verifier refuses it.
#
# Included by QuarnSigningKey.cmake; also runs as a script for the tests:
#   cmake -DQUARN_KEY_FILE=a.der -DQUARN_DEVELOPMENT_KEY_FILE=b.der -P QuarnPublicKeyCheck.cmake
# prints "development key" or "other key", or fails with the reason.

# The length in bytes of the DER structure that starts the hex text, or -1 when its header cannot
# be read.
function(_quarn_der_length hex out)
    string(LENGTH "${hex}" digits)
    set(${out} -1 PARENT_SCOPE)
    if(digits LESS 4)
        return()
    endif()
    string(SUBSTRING "${hex}" 2 2 first)
    math(EXPR first "0x${first}")
    if(first LESS 128)
        math(EXPR total "2 + ${first}")
    else()
        math(EXPR count "${first} - 128")
        # Lengths of more than three bytes are far beyond any key file.
        math(EXPR need "4 + 2 * ${count}")
        if(count EQUAL 0 OR count GREATER 3 OR digits LESS need)
            return()
        endif()
        math(EXPR count_digits "2 * ${count}")
        string(SUBSTRING "${hex}" 4 ${count_digits} length_hex)
        math(EXPR length "0x${length_hex}")
        math(EXPR total "2 + ${count} + ${length}")
    endif()
    set(${out} ${total} PARENT_SCOPE)
endfunction()

# quarn_read_public_key(<file> <modulus-var> <exponent-var>): the key's modulus (lower-case hex
# without leading zeros) and public exponent (decimal). Stops the configuration when the file is
# not exactly one RSA SubjectPublicKeyInfo.
function(quarn_read_public_key file modulus_var exponent_var)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(SUBSTRING "${hex}" 0 2 tag)
    _quarn_der_length("${hex}" der_length)
    if(NOT tag STREQUAL "30" OR der_length LESS 0)
        message(FATAL_ERROR "${file}: not a DER public key")
    endif()
    if(der_length GREATER size)
        message(FATAL_ERROR "${file}: the DER public key is cut short")
    endif()
    if(der_length LESS size)
        math(EXPR extra "${size} - ${der_length}")
        message(FATAL_ERROR "${file}: ${extra} byte(s) after the DER public key")
    endif()

    find_program(QUARN_OPENSSL openssl)
    if(NOT QUARN_OPENSSL)
        message(FATAL_ERROR "openssl is needed to read the signing key (scripts/install-deps.sh)")
    endif()
    execute_process(
        COMMAND "${QUARN_OPENSSL}" pkey -pubin -inform DER -in "${file}" -noout -text
        OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${file}: not a public key: ${error}")
    endif()
    if(NOT text MATCHES "Modulus:([0-9a-fA-F: \t\r\n]+)Exponent: ([0-9]+)")
        message(FATAL_ERROR "${file}: not an RSA public key")
    endif()
    set(exponent "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "[: \t\r\n]" "" modulus "${CMAKE_MATCH_1}")
    string(TOLOWER "${modulus}" modulus)
    string(REGEX REPLACE "^0+" "" modulus "${modulus}")
    set(${modulus_var} "${modulus}" PARENT_SCOPE)
    set(${exponent_var} "${exponent}" PARENT_SCOPE)
endfunction()

# quarn_is_same_public_key(<file> <other-file> <out-var>): whether both files hold the same key.
function(quarn_is_same_public_key file other out)
    quarn_read_public_key("${file}" modulus exponent)
    quarn_read_public_key("${other}" other_modulus other_exponent)
    if(modulus STREQUAL other_modulus AND exponent STREQUAL other_exponent)
        set(${out} true PARENT_SCOPE)
    else()
        set(${out} false PARENT_SCOPE)
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    quarn_is_same_public_key("${QUARN_KEY_FILE}" "${QUARN_DEVELOPMENT_KEY_FILE}" _quarn_same)
    if(_quarn_same)
        message("development key")
    else()
        message("other key")
    endif()
endif()
