#pragma once

// Simplify3D's own settings file on Linux ("Simplify3D/S3D-Software.conf" in
// the user's configuration folder), seen through the registry interface:
// what Simplify3D keeps under the key Software\Simplify3D\S3D-Software of
// HKEY_CURRENT_USER on Windows it keeps there, written by Qt 5's QSettings,
// with each registry key below that one as a group of the file
// ("FFFWindow").
//
// Values are string lists, as Simplify3D stores them: reading gives a
// multi-string (REG_MULTI_SZ) of what Qt 5's toStringList() gives; writing
// takes a multi-string and stores it as Qt 5 stores a QStringList
// (QtIniDocument). Values that are no strings ("@ByteArray(...)" as binary
// data, other "@Type(...)" forms as their text, type RegNone) are handed out
// but never written. Everything the file holds besides the values written
// stays as it is.
//
// Every write rereads the file and replaces it through AtomicFile while
// holding Qt's lock file "<file>.lock" (QtLockFile), so that it never
// interleaves with a write of Simplify3D. A file that does not read as Qt 5
// reads it raises velmora::Error naming the line, and is never written over.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Registry.h"

namespace velmora::platform {

class S3DSettingsStore : public IRegistry {
public:
    // `lockWait`: how long a write waits for another writer's lock.
    explicit S3DSettingsStore(std::filesystem::path file,
                              std::chrono::milliseconds lockWait = std::chrono::milliseconds(5000));
    ~S3DSettingsStore() override;

    std::unique_ptr<IRegistryKey> OpenKeyReadOnly(std::u16string_view path) override;
    std::unique_ptr<IRegistryKey> CreateKey(std::u16string_view path) override;
    std::u16string RawCopySource() const override;
    // Qt's lock file, held from reading the profiles to writing them back.
    std::unique_ptr<RegistryWriteLock> LockForWriting() override;

    const std::filesystem::path& File() const;

    // Writes several values of the key `path` in one replacement of the
    // file: either all are stored or the file is as it was. False when the
    // file cannot be read, locked or written.
    bool WriteStringLists(std::u16string_view path,
                          const std::vector<std::pair<std::u16string, std::vector<std::u16string>>>& values);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// "Simplify3D/S3D-Software.conf" in the user's configuration folder
// ($XDG_CONFIG_HOME, else $HOME/.config), where Qt 5 keeps it.
std::filesystem::path S3DSettingsFile();

// The multi-string layout of a string list and back (items each followed by
// a NUL, then one more NUL). FromMultiString: false when the bytes are not
// such a layout.
std::vector<std::uint8_t> ToMultiString(const std::vector<std::u16string>& list);
bool FromMultiString(const std::uint8_t* data, std::size_t size, std::vector<std::u16string>& list);

} // namespace velmora::platform
