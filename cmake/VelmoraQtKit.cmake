# Qt for the Windows cross build of the windows and the Velmora program.
#
# Debian ships no Qt built for mingw-w64; scripts/build-qt-kit builds one from
# Debian's own qt6-base source and prints its folder, which is passed here as
# VELMORA_QT_KIT. The kit's libraries are static and its host tools (moc, rcc,
# uic) are Debian's own Qt 6 of the same version (QT_HOST_PATH).
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#     -DVELMORA_UI=ON -DVELMORA_QT_KIT="$(scripts/build-qt-kit)"
#
# Nothing happens in other builds: they take the system's Qt.

include_guard(GLOBAL)

if(NOT (CMAKE_CROSSCOMPILING AND WIN32))
  return()
endif()

set(VELMORA_QT_KIT "$ENV{VELMORA_QT_KIT}" CACHE PATH "Qt kit for mingw-w64 (the folder scripts/build-qt-kit prints)")
if(NOT VELMORA_QT_KIT)
  message(FATAL_ERROR "The Windows build of the Qt windows needs the Qt kit for mingw-w64: "
                      "-DVELMORA_QT_KIT=\"$(scripts/build-qt-kit)\" (or VELMORA_UI=OFF)")
endif()
if(NOT EXISTS "${VELMORA_QT_KIT}/velmora-kit.stamp")
  message(FATAL_ERROR "${VELMORA_QT_KIT} is not a finished Qt kit; scripts/build-qt-kit makes one")
endif()

# The kit joins the toolchain's find-root path, so that the Windows Qt is
# found and the build machine's Qt libraries are not.
list(APPEND CMAKE_FIND_ROOT_PATH "${VELMORA_QT_KIT}")
list(APPEND CMAKE_PREFIX_PATH "/")

if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH "/usr" CACHE PATH "Qt of the build machine, whose moc, rcc and uic serve the cross build")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
  file(GLOB _velmora_host_qt LIST_DIRECTORIES true
       "${QT_HOST_PATH}/lib/cmake/Qt6HostInfo" "${QT_HOST_PATH}/lib/*/cmake/Qt6HostInfo")
  if(NOT _velmora_host_qt)
    message(FATAL_ERROR "No Qt 6 host tools below ${QT_HOST_PATH} (Debian: qt6-base-dev, qt6-base-dev-tools)")
  endif()
  list(GET _velmora_host_qt 0 _velmora_host_qt)
  get_filename_component(_velmora_host_qt "${_velmora_host_qt}" DIRECTORY)
  set(QT_HOST_PATH_CMAKE_DIR "${_velmora_host_qt}" CACHE PATH "CMake folder of the build machine's Qt 6")
endif()

# The host rcc compresses resources with zstd where it can, which the kit
# (built without zstd) cannot read back.
list(APPEND CMAKE_AUTORCC_OPTIONS --no-zstd)
