# The key that update manifests are signed with (VELMORA_UPDATE_PUBLIC_KEY).
#
# velmora_update_key_pem(<file> <pem_var> <error_var>)
#   Reads <file>. When it holds one ECDSA P-256 public key in PEM (a
#   SubjectPublicKeyInfo under "-----BEGIN PUBLIC KEY-----", as
#   `openssl ec -pubout` writes it), <pem_var> receives the key in one
#   canonical form (LF line ends, 64 base64 characters a line, a final line
#   end) and <error_var> is empty; otherwise <error_var> says what is wrong.
#   LF or CR LF line ends, a missing final line end, blanks around the lines
#   and a UTF-8 byte-order mark make no difference, so that the same key gives
#   the same program wherever its file was saved.
#
#   The layout is checked by CMake alone, so every build machine can do it.
#   When the openssl tool is found, it also checks that the key's point lies
#   on the curve, which catches a key damaged in copying.
#
# velmora_write_update_key_header(<pem> <header>)
#   Writes <header>, which defines velmora::kUpdatePublicKeyPem
#   (std::string_view) as <pem>, one string literal a line; an empty <pem>
#   gives an empty key. The file is rewritten only when its text changes.

include_guard(GLOBAL)

# The first 27 bytes of every P-256 SubjectPublicKeyInfo with an uncompressed
# point (SEQUENCE, id-ecPublicKey, prime256v1, BIT STRING, 0x04), in base64.
set(_VELMORA_P256_SPKI_PREFIX "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE")
# The same with a compressed point (0x02 or 0x03).
set(_VELMORA_P256_COMPRESSED_PREFIX "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgA")

function(velmora_update_key_pem file pem_var error_var)
  set(${pem_var} "" PARENT_SCOPE)
  set(${error_var} "" PARENT_SCOPE)
  set(make_public "make the public key from the private one with: openssl ec -in private.pem -pubout -out public.pem")

  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    set(${error_var} "no such file" PARENT_SCOPE)
    return()
  endif()
  file(SIZE "${file}" size)
  if(size GREATER 16384)
    set(${error_var} "${size} bytes, far too large for a public key in PEM" PARENT_SCOPE)
    return()
  endif()

  # Text only: tab, line ends and printable ASCII, after an optional UTF-8
  # byte-order mark. Anything else (a DER key, a key in UTF-16) would be cut
  # or garbled by reading it as text.
  file(READ "${file}" hex HEX)
  set(offset 0)
  if(hex MATCHES "^efbbbf")
    set(offset 3)
    string(SUBSTRING "${hex}" 6 -1 hex)
  endif()
  string(REGEX REPLACE "(..)" " \\1" pairs "${hex}")
  if(pairs MATCHES " (0[0-8bcef]|1[0-9a-f]|7f|[89a-f][0-9a-f])")
    set(${error_var} "not a text file; a binary (DER) key can be written as PEM with: openssl pkey -pubin -inform DER -in key.der -out public.pem" PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" text OFFSET ${offset})

  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\r" "\n" text "${text}")
  string(STRIP "${text}" text)
  if(text MATCHES "PRIVATE KEY-----")
    set(${error_var} "this is a private key, which must never be built into the program; ${make_public}" PARENT_SCOPE)
    return()
  endif()
  set(inner "")
  if(text MATCHES "^-----BEGIN PUBLIC KEY-----\n(.*)\n-----END PUBLIC KEY-----$")
    set(inner "${CMAKE_MATCH_1}")
  endif()
  if(inner STREQUAL "" OR inner MATCHES "-----")
    set(${error_var} "not a public key in PEM: expected exactly one block from \"-----BEGIN PUBLIC KEY-----\" to \"-----END PUBLIC KEY-----\" and nothing else; ${make_public}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "[ \t\n]" "" body "${inner}")
  if(NOT body MATCHES "^[A-Za-z0-9+/]+=*$")
    set(${error_var} "the text between the BEGIN and END lines is not base64" PARENT_SCOPE)
    return()
  endif()

  # 91 bytes: 124 base64 characters, the last group holding one byte.
  string(LENGTH "${body}" length)
  if(NOT length EQUAL 124 OR NOT body MATCHES "^${_VELMORA_P256_SPKI_PREFIX}[A-Za-z0-9+/]+[AQgw]==$")
    if(body MATCHES "^${_VELMORA_P256_COMPRESSED_PREFIX}")
      set(${error_var} "a P-256 key with a compressed point, which Windows cannot read; write it uncompressed with: openssl ec -pubin -in key.pem -pubout -conv_form uncompressed -out public.pem" PARENT_SCOPE)
    else()
      set(${error_var} "a public key, but not an ECDSA key on the P-256 curve (prime256v1); make a key pair with: openssl ecparam -name prime256v1 -genkey -noout -out private.pem" PARENT_SCOPE)
    endif()
    return()
  endif()

  set(pem "-----BEGIN PUBLIC KEY-----\n")
  foreach(at RANGE 0 123 64)
    string(SUBSTRING "${body}" ${at} 64 line)
    string(APPEND pem "${line}\n")
  endforeach()
  string(APPEND pem "-----END PUBLIC KEY-----\n")

  find_program(VELMORA_OPENSSL_TOOL openssl)
  mark_as_advanced(VELMORA_OPENSSL_TOOL)
  if(VELMORA_OPENSSL_TOOL)
    string(MD5 name "${pem}")
    set(copy "${CMAKE_BINARY_DIR}/CMakeFiles/velmora-key-${name}.pem")
    file(WRITE "${copy}" "${pem}")
    execute_process(COMMAND "${VELMORA_OPENSSL_TOOL}" pkey -pubin -in "${copy}" -noout
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    file(REMOVE "${copy}")
    if(NOT status EQUAL 0)
      set(${error_var} "the key's point does not lie on the P-256 curve (openssl cannot read it): the file is damaged" PARENT_SCOPE)
      return()
    endif()
  endif()

  set(${pem_var} "${pem}" PARENT_SCOPE)
endfunction()

function(velmora_write_update_key_header pem header)
  set(literal "")
  if(pem STREQUAL "")
    set(literal "\n    \"\"")
  else()
    string(REGEX REPLACE "\n$" "" lines "${pem}")
    string(REPLACE "\n" ";" lines "${lines}")
    foreach(line IN LISTS lines)
      string(APPEND literal "\n    \"${line}\\n\"")
    endforeach()
  endif()
  file(CONFIGURE OUTPUT "${header}" CONTENT
"#pragma once
// Generated by CMake from the build setting VELMORA_UPDATE_PUBLIC_KEY: the
// public key (PEM) whose signature every update manifest must carry; empty
// when the build has none, and then the program installs no update.

#include <string_view>

namespace velmora {

inline constexpr std::string_view kUpdatePublicKeyPem =${literal};

} // namespace velmora
")
endfunction()
