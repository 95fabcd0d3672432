#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Raw-data resources: byte blocks that the build puts inside an executable
// (Velmora carries the finaliser Updrax as "UPDRAX").
//
// Windows (win32/RawDataResource.cpp): RCDATA resources of the running
// executable, FindResourceW(nullptr, name, RT_RCDATA) + LoadResource +
// LockResource + SizeofResource. The build adds them with
// velmora_add_raw_data() (cmake/VelmoraRawData.cmake), which writes a .rc
// file with the line `NAME RCDATA "file"`.
//
// Elsewhere (posix/RawDataResource.cpp): byte arrays linked into the
// executable. velmora_add_raw_data() generates a source file for the
// target that embeds each file and registers it with RegisterRawData()
// during static initialisation. Tests use the same function to give a
// test program a small stand-in executable.

namespace velmora::platform {

// The bytes of the raw-data resource `name` of the running executable
// (names compare without regard to ASCII case, as resource names do), or
// nothing when the executable carries no such resource. The bytes stay
// valid for the life of the process. Never throws.
std::optional<std::string_view> FindRawDataResource(std::u16string_view name);

namespace detail {
// Used by the generated files of velmora_add_raw_data() away from Windows;
// `name` and `data` must live for the whole process. A later registration
// of the same name replaces the earlier one.
void RegisterRawData(std::u16string_view name, const unsigned char* data, std::size_t size);

// The block registered under `name` (ASCII case ignored), or nothing. Both
// systems' FindRawDataResource fall back to it.
std::optional<std::string_view> FindRegisteredRawData(std::u16string_view name);
} // namespace detail

} // namespace velmora::platform
