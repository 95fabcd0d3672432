# The check of the build setting VELMORA_UPDATE_PUBLIC_KEY on the files a
# publisher may give it: every form in which a P-256 public key gets saved
# yields the same key text; anything else is refused with its reason.
#
#   cmake -DSOURCE_DIR=<checkout> -DDATA_DIR=<tests/data> -DWORK_DIR=<scratch> -P KeyFileCheck.cmake

cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/VelmoraUpdateKey.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures 0)

file(READ "${DATA_DIR}/win32/p256.pub.pem" key)   # as `openssl ec -pubout` writes it
file(READ "${DATA_DIR}/win32/p384.pub.pem" key384)
string(REPLACE "\n" "\r\n" key_crlf "${key}")
string(STRIP "${key}" key_bare)
string(STRIP "${key_crlf}" key_crlf_bare)
string(REPLACE "\n" "\r" key_cr "${key}")
string(ASCII 239 187 191 bom)
string(REGEX REPLACE "^-----BEGIN PUBLIC KEY-----\n(.*)\n-----END PUBLIC KEY-----\n$" "\\1" body "${key}")
string(REPLACE "\n" "" body "${body}")
string(SUBSTRING "${body}" 0 76 wrap1)
string(SUBSTRING "${body}" 76 -1 wrap2)

function(write name content out)
  set(file "${WORK_DIR}/${name}.pem")
  file(WRITE "${file}" "${content}")
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

function(expect_key name content)
  write("${name}" "${content}" file)
  velmora_update_key_pem("${file}" pem error)
  if(error OR NOT pem STREQUAL key)
    message(SEND_ERROR "${name}: expected the key, got error \"${error}\" and text\n${pem}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

function(expect_refused name content reason)
  write("${name}" "${content}" file)
  velmora_update_key_pem("${file}" pem error)
  if(NOT pem STREQUAL "" OR NOT error MATCHES "${reason}")
    message(SEND_ERROR "${name}: expected a refusal matching \"${reason}\", got error \"${error}\" and text\n${pem}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

# One key, saved in every usual way.
expect_key(lf "${key}")
expect_key(crlf "${key_crlf}")
expect_key(lf-without-final-line-end "${key_bare}")
expect_key(crlf-without-final-line-end "${key_crlf_bare}")
expect_key(cr "${key_cr}")
expect_key(byte-order-mark "${bom}${key_crlf}")
expect_key(blank-lines-and-indentation "\n\n  ${key}\n\t\n")
expect_key(lines-of-76 "-----BEGIN PUBLIC KEY-----\n${wrap1}\n${wrap2}\n-----END PUBLIC KEY-----\n")

# Everything else.
set(not_pem "not a public key in PEM")
set(not_p256 "not an ECDSA key on the P-256 curve")
expect_refused(empty "" "${not_pem}")
expect_refused(no-pem "${body}\n" "${not_pem}")
expect_refused(two-keys "${key}${key}" "${not_pem}")
expect_refused(text-around "Public key:\n${key}" "${not_pem}")
expect_refused(no-end-line "-----BEGIN PUBLIC KEY-----\n${body}\n" "${not_pem}")
expect_refused(certificate "-----BEGIN CERTIFICATE-----\n${body}\n-----END CERTIFICATE-----\n" "${not_pem}")
expect_refused(ec-private-key
  "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n-----BEGIN EC PRIVATE KEY-----\n${body}\n-----END EC PRIVATE KEY-----\n"
  "private key")
expect_refused(pkcs8-private-key "-----BEGIN PRIVATE KEY-----\n${body}\n-----END PRIVATE KEY-----\n" "private key")
expect_refused(encrypted-private-key
  "-----BEGIN ENCRYPTED PRIVATE KEY-----\n${body}\n-----END ENCRYPTED PRIVATE KEY-----\n" "private key")
string(REPLACE "8JbN" "8J!N" damaged "${key}")
expect_refused(not-base64 "${damaged}" "not base64")
string(SUBSTRING "${body}" 0 120 short)
expect_refused(cut-short "-----BEGIN PUBLIC KEY-----\n${short}==\n-----END PUBLIC KEY-----\n" "${not_p256}")
# 91 bytes leave four bits of the last base64 character unused: they must be 0.
string(REPLACE "YA==" "YB==" stray_bits "${key}")
expect_refused(stray-bits-at-the-end "${stray_bits}" "${not_p256}")
expect_refused(p384 "${key384}" "${not_p256}")
expect_refused(rsa "-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDRBgAs8L4Enh4rnqVeml8NdfwZ
UXGOK4ykwqHyR3Co+ykGZbiR6+5PKsJWx11iW3Guy+qPIqPi/2mLy5TGoJ65fHur
myXwn3DElmTGmC+9wlk2bJcomn5gXrdtKESgQ3CPD14L8dt5wnpZ0v6tFWqp2IhW
D6KWWLbkTtjVF55oKQIDAQAB
-----END PUBLIC KEY-----
" "${not_p256}")
expect_refused(compressed-point "-----BEGIN PUBLIC KEY-----
MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgAC8JbNhd4qiE/4w1/ocfZBuPzOiy8p
JxFSmO20W9oxjqw=
-----END PUBLIC KEY-----
" "compressed point")
# The start of a DER key: binary, not text.
string(ASCII 48 89 48 19 6 7 42 134 72 206 61 2 1 der)
expect_refused(der "${der}" "not a text file")
velmora_update_key_pem("${WORK_DIR}/missing.pem" pem error)
if(NOT error MATCHES "no such file")
  message(SEND_ERROR "missing file: got \"${error}\"")
  math(EXPR failures "${failures} + 1")
endif()

# A point off the curve fits the layout; only openssl can tell.
find_program(VELMORA_OPENSSL_TOOL openssl)
if(VELMORA_OPENSSL_TOOL)
  string(SUBSTRING "${key}" 77 1 c)
  if(c STREQUAL "A")
    set(c "B")
  else()
    set(c "A")
  endif()
  string(SUBSTRING "${key}" 0 77 head)
  string(SUBSTRING "${key}" 78 -1 tail)
  expect_refused(off-the-curve "${head}${c}${tail}" "does not lie on the P-256 curve")
else()
  message(STATUS "openssl not found: the point check is left out")
endif()

# The generated header: one literal a line, or an empty key.
velmora_write_update_key_header("${key}" "${WORK_DIR}/UpdateKey.h")
file(READ "${WORK_DIR}/UpdateKey.h" header)
string(REPLACE "\n" "\\n\"\n    \"" expected "${key}")
set(expected "kUpdatePublicKeyPem =\n    \"${expected}")
string(REGEX REPLACE "\n    \"$" ";" expected "${expected}")
string(FIND "${header}" "${expected}" at)
if(at EQUAL -1)
  message(SEND_ERROR "header with a key: expected\n${expected}\nin\n${header}")
  math(EXPR failures "${failures} + 1")
endif()
velmora_write_update_key_header("" "${WORK_DIR}/UpdateKey.h")
file(READ "${WORK_DIR}/UpdateKey.h" header)
string(FIND "${header}" "kUpdatePublicKeyPem =\n    \"\";" at)
if(at EQUAL -1)
  message(SEND_ERROR "header without a key:\n${header}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} key file case(s) failed")
endif()
message(STATUS "every key file case passed")
