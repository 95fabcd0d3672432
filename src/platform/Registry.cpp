#include "platform/Registry.h"

#include <cstdlib>
#include <filesystem>

#include "base/Utf.h"
#include "platform/RegFileStore.h"
#ifndef _WIN32
#include "platform/S3DSettingsStore.h"
#endif

namespace velmora::platform {

UserRegistryChoice ChooseUserRegistry() {
#ifdef _WIN32
    if (const wchar_t* file = _wgetenv(L"VELMORA_REGISTRY"); file && *file)
        return {UserRegistryChoice::VariableFile, PathToU16(std::filesystem::path(file))};
    return {UserRegistryChoice::WindowsRegistry, {}};
#else
    if (const char* file = std::getenv("VELMORA_REGISTRY"); file && *file)
        return {UserRegistryChoice::VariableFile, PathToU16(std::filesystem::path(file))};
    const std::filesystem::path settings = S3DSettingsFile();
    std::error_code ec;
    if (!settings.empty() && std::filesystem::exists(settings, ec))
        return {UserRegistryChoice::S3DSettings, PathToU16(settings)};
    return {UserRegistryChoice::RegistryFile, PathToU16(DefaultRegistryFile())};
#endif
}

std::unique_ptr<IRegistry> OpenRegistry(const UserRegistryChoice& choice) {
    switch (choice.kind) {
    case UserRegistryChoice::VariableFile:
    case UserRegistryChoice::RegistryFile:
        return std::make_unique<RegFileStore>(PathFromU16(choice.file));
#ifndef _WIN32
    case UserRegistryChoice::S3DSettings:
        return std::make_unique<S3DSettingsStore>(PathFromU16(choice.file));
#endif
    default:
        return OpenNativeUserRegistry();
    }
}

std::unique_ptr<IRegistry> OpenUserRegistry() { return OpenRegistry(ChooseUserRegistry()); }

} // namespace velmora::platform
