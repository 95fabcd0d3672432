# velmora_add_version_resource(<target> [FILE_DESCRIPTION <text>]
#                              [INTERNAL_NAME <name>] [ORIGINAL_FILENAME <name>])
#
# Gives a Windows executable (or DLL) its VERSIONINFO resource: the four
# numbers of the project's version as file and product version, and the
# version texts of the build settings (VELMORA_COMPANY_NAME,
# VELMORA_PRODUCT_NAME, VELMORA_FILE_DESCRIPTION, VELMORA_LEGAL_COPYRIGHT,
# VELMORA_LEGAL_TRADEMARKS, VELMORA_COMMENTS). The About dialog and the
# update client read these back from the running program. Nothing happens
# away from Windows, where the build-time version record serves instead.

include_guard(GLOBAL)

# Text for a string literal of a resource script: doubled quotes, escaped
# backslashes, no line breaks.
function(_velmora_rc_text out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  string(REGEX REPLACE "[\r\n\t]" " " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(velmora_add_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(V "" "FILE_DESCRIPTION;INTERNAL_NAME;ORIGINAL_FILENAME" "" ${ARGN})

  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(NOT V_FILE_DESCRIPTION)
    set(V_FILE_DESCRIPTION "${VELMORA_FILE_DESCRIPTION}")
  endif()
  if(NOT V_INTERNAL_NAME)
    set(V_INTERNAL_NAME "${output_name}")
  endif()
  if(NOT V_ORIGINAL_FILENAME)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set(V_ORIGINAL_FILENAME "${output_name}.dll")
    else()
      set(V_ORIGINAL_FILENAME "${output_name}.exe")
    endif()
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(_vi_type 1)   # VFT_APP
  else()
    set(_vi_type 2)   # VFT_DLL
  endif()

  foreach(part MAJOR MINOR PATCH TWEAK)
    set(n "${PROJECT_VERSION_${part}}")
    if(n STREQUAL "")
      set(n 0)
    endif()
    set(_vi_${part} ${n})
  endforeach()
  set(_vi_major ${_vi_MAJOR})
  set(_vi_minor ${_vi_MINOR})
  set(_vi_patch ${_vi_PATCH})
  set(_vi_build ${_vi_TWEAK})
  set(_vi_version_text "${_vi_major}.${_vi_minor}.${_vi_patch}.${_vi_build}")
  set(_vi_flags 0)

  _velmora_rc_text(_vi_company     "${VELMORA_COMPANY_NAME}")
  _velmora_rc_text(_vi_product     "${VELMORA_PRODUCT_NAME}")
  _velmora_rc_text(_vi_description "${V_FILE_DESCRIPTION}")
  _velmora_rc_text(_vi_internal    "${V_INTERNAL_NAME}")
  _velmora_rc_text(_vi_original    "${V_ORIGINAL_FILENAME}")
  _velmora_rc_text(_vi_copyright   "${VELMORA_LEGAL_COPYRIGHT}")
  _velmora_rc_text(_vi_trademarks  "${VELMORA_LEGAL_TRADEMARKS}")
  _velmora_rc_text(_vi_comments    "${VELMORA_COMMENTS}")

  set(rc ${CMAKE_CURRENT_BINARY_DIR}/version_resource_${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
