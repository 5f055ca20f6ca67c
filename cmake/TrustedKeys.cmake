# Package signing keys the device program trusts (UPDATE_TRUSTED_KEYS, a list
# of PEM public keys, ECDSA P-256). Each is turned into its DER form
# (SubjectPublicKeyInfo) by the openssl command and embedded, with its key id
# (the first 8 bytes of the SHA-256 of that DER), in
# ${CMAKE_BINARY_DIR}/generated/update_trusted_keys.h. Empty: no keys, no
# signature check, and no crypto code of ours in the program.
#
# UPDATE_TEST_KEYS=ON (preset dev-keys) makes throw-away keys in
# ${CMAKE_BINARY_DIR}/test-keys with scripts/make-test-keys and trusts two of
# them, so the tests can sign packages.

set(UPDATE_SIGN_MAX_KEYS 4)
# DER prefix of an uncompressed P-256 public key; 65 bytes of point follow.
set(UPDATE_P256_SPKI_PREFIX "3059301306072a8648ce3d020106082a8648ce3d030107034200")
set(UPDATE_P256_SPKI_HEX_LEN 182)

if(UPDATE_TEST_KEYS)
  set(UPDATE_TEST_KEY_DIR "${CMAKE_BINARY_DIR}/test-keys")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/make-test-keys" "${UPDATE_TEST_KEY_DIR}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "scripts/make-test-keys ${UPDATE_TEST_KEY_DIR} failed")
  endif()
  if(UPDATE_TRUSTED_KEYS STREQUAL "")
    set(UPDATE_TRUSTED_KEYS "${UPDATE_TEST_KEY_DIR}/signer1.pub.pem;${UPDATE_TEST_KEY_DIR}/signer2.pub.pem"
        CACHE STRING "PEM public keys of the package signers the device trusts" FORCE)
  endif()
endif()

list(LENGTH UPDATE_TRUSTED_KEYS UPDATE_TRUSTED_KEY_COUNT)
# The keyed build folder (preset armhf-static-keys) never turns into a plain
# program that trusts packages on their CRC alone.
if(UPDATE_REQUIRE_TRUSTED_KEYS AND UPDATE_TRUSTED_KEY_COUNT EQUAL 0)
  message(FATAL_ERROR "this build trusts signed packages only: give -DUPDATE_TRUSTED_KEYS=signer.pub.pem")
endif()
if(UPDATE_TRUSTED_KEY_COUNT GREATER UPDATE_SIGN_MAX_KEYS)
  message(FATAL_ERROR "UPDATE_TRUSTED_KEYS names ${UPDATE_TRUSTED_KEY_COUNT} keys; at most ${UPDATE_SIGN_MAX_KEYS} are trusted")
endif()

set(_arrays "")
set(_entries "")
set(UPDATE_TRUSTED_KEY_IDS "")
if(UPDATE_TRUSTED_KEY_COUNT GREATER 0)
  find_program(UPDATE_OPENSSL_CMD openssl REQUIRED)
  set(_n 0)
  foreach(_pem IN LISTS UPDATE_TRUSTED_KEYS)
    if(NOT IS_ABSOLUTE "${_pem}")
      set(_pem "${CMAKE_SOURCE_DIR}/${_pem}")
    endif()
    set(_der "${CMAKE_BINARY_DIR}/generated/trusted_key${_n}.der")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generated")
    execute_process(COMMAND "${UPDATE_OPENSSL_CMD}" pkey -pubin -in "${_pem}" -outform DER -out "${_der}"
                    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "UPDATE_TRUSTED_KEYS: ${_pem} is no PEM public key: ${_err}")
    endif()
    file(READ "${_der}" _hex HEX)
    string(LENGTH "${_hex}" _len)
    string(FIND "${_hex}" "${UPDATE_P256_SPKI_PREFIX}" _at)
    if(NOT _at EQUAL 0 OR NOT _len EQUAL UPDATE_P256_SPKI_HEX_LEN)
      message(FATAL_ERROR "UPDATE_TRUSTED_KEYS: ${_pem} is not an ECDSA P-256 public key")
    endif()
    file(SHA256 "${_der}" _sha)
    string(SUBSTRING "${_sha}" 0 16 _id)
    list(APPEND UPDATE_TRUSTED_KEY_IDS "${_id}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    string(SUBSTRING "${_sha}" 0 16 _idhex)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _idbytes "${_idhex}")
    string(APPEND _arrays "static const uint8_t s_aucTrustedKey${_n}[] = {${_bytes}};\n")
    string(APPEND _entries "    {s_aucTrustedKey${_n}, sizeof(s_aucTrustedKey${_n}), {${_idbytes}}},\n")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_pem}")
    math(EXPR _n "${_n} + 1")
  endforeach()
  message(STATUS "Packages must be signed by one of: ${UPDATE_TRUSTED_KEY_IDS}")
elseif(UPDATE_STATIC AND CMAKE_CROSSCOMPILING)
  message(WARNING "UPDATE_TRUSTED_KEYS is empty: this device program trusts every package on "
                  "its CRC alone (give -DUPDATE_TRUSTED_KEYS=signer.pub.pem to require signatures)")
endif()

# The key ids as the text of the program's key marker (package/update_keymark.h).
if(UPDATE_TRUSTED_KEY_COUNT GREATER 0)
  set(_table "static const UPDATE_SIGN_KEY_S s_astTrustedKeys[UPDATE_TRUSTED_KEY_COUNT] = {\n${_entries}};\n")
  string(REPLACE ";" "\" UPDATE_KEYMARK_SEP \"" _idtext "${UPDATE_TRUSTED_KEY_IDS}")
  set(_table "${_table}#define UPDATE_TRUSTED_KEY_IDS_TEXT \"${_idtext}\"\n")
else()
  set(_table "")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/update_trusted_keys.h" CONTENT
"/* Generated from UPDATE_TRUSTED_KEYS by cmake/TrustedKeys.cmake; do not edit. */
#ifndef UPDATE_TRUSTED_KEYS_H
#define UPDATE_TRUSTED_KEYS_H

#include \"package/update_keymark.h\"
#include \"package/update_sign.h\"

#define UPDATE_TRUSTED_KEY_COUNT ${UPDATE_TRUSTED_KEY_COUNT}

${_arrays}
${_table}
#endif
" @ONLY)
