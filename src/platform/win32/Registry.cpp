#include "platform/Registry.h"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <limits>

#include "base/Error.h"
#include "platform/StoreLock.h"
#include "platform/win32/WinText.h"

namespace velmora::platform {

namespace {

using win32::Wide;

// Velmora's writers of the user's registry, one at a time in the session.
constexpr std::u16string_view kWriterLockName = u"Velmora.UserRegistry.Writer";
constexpr std::chrono::milliseconds kWriterLockWait{10000};

class NamedWriteLock final : public RegistryWriteLock {
public:
    NamedWriteLock() {
        std::u16string why;
        switch (m_lock.LockNamed(kWriterLockName, kWriterLockWait, why)) {
        case StoreLock::Result::Taken:
            return;
        case StoreLock::Result::Busy:
            throw Error(u"Another program is writing Simplify3D's registry values; nothing was changed");
        case StoreLock::Result::Failed:
            throw Error(u"The registry cannot be locked for writing (" + why + u"); nothing was changed");
        }
    }

private:
    StoreLock m_lock;
};

class Win32RegistryKey final : public IRegistryKey {
public:
    explicit Win32RegistryKey(HKEY key) : m_key(key) {}
    ~Win32RegistryKey() override { RegCloseKey(m_key); }
    Win32RegistryKey(const Win32RegistryKey&) = delete;
    Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

    std::optional<RegValueInfo> QueryValue(std::u16string_view name) override {
        const std::wstring wname = Wide(name);
        DWORD type = REG_NONE;
        DWORD size = 0;
        if (RegQueryValueExW(m_key, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        return RegValueInfo{static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(size)};
    }

    std::optional<std::vector<std::uint8_t>> ReadValue(std::u16string_view name) override {
        const std::wstring wname = Wide(name);
        // The value may grow between the size query and the read (another
        // program writing it); ask again until the buffer is large enough.
        for (int attempt = 0; attempt < 8; ++attempt) {
            DWORD size = 0;
            if (RegQueryValueExW(m_key, wname.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
                return std::nullopt;
            std::vector<std::uint8_t> data(size);
            DWORD got = size;
            const LONG rc =
                RegQueryValueExW(m_key, wname.c_str(), nullptr, nullptr, data.empty() ? nullptr : data.data(), &got);
            if (rc == ERROR_MORE_DATA) continue;
            if (rc != ERROR_SUCCESS) return std::nullopt;
            data.resize(got);
            return data;
        }
        return std::nullopt;
    }

    bool WriteValue(std::u16string_view name, std::uint32_t type, const std::uint8_t* data, std::size_t size) override {
        if (size > std::numeric_limits<DWORD>::max()) return false;
        const std::wstring wname = Wide(name);
        // For string types the system adds a terminator the caller "forgot"
        // when the code unit just past the data is NUL, so the stored bytes
        // would depend on memory behind the caller's buffer. A copy followed
        // by a non-NUL unit keeps the value exactly as given.
        std::vector<std::uint8_t> copy(size + 2, 0xFF);
        if (size) std::memcpy(copy.data(), data, size);
        if (RegSetValueExW(m_key, wname.c_str(), 0, type, copy.data(), static_cast<DWORD>(size)) != ERROR_SUCCESS)
            return false;
        // The caller is told the change is durable; Simplify3D's profiles
        // must not be lost to a crash right after an export.
        RegFlushKey(m_key);
        return true;
    }

    bool DeleteValue(std::u16string_view name) override {
        const LONG rc = RegDeleteValueW(m_key, Wide(name).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
        RegFlushKey(m_key);
        return true;
    }

    // The registry has no change of several values at once: the values are
    // written one by one under the writers' lock, and put back when one of
    // them fails.
    void WriteValues(const std::vector<RegValueWrite>& values) override {
        NamedWriteLock lock;
        IRegistryKey::WriteValues(values);
    }

private:
    HKEY m_key;
};

class Win32Registry final : public IRegistry {
public:
    std::unique_ptr<IRegistryKey> OpenKeyReadOnly(std::u16string_view path) override {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
        return std::make_unique<Win32RegistryKey>(key);
    }

    std::unique_ptr<IRegistryKey> CreateKey(std::u16string_view path) override {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return nullptr;
        return std::make_unique<Win32RegistryKey>(key);
    }

    // A thread that holds the mutex may take it again: the writes inside
    // nest in it.
    std::unique_ptr<RegistryWriteLock> LockForWriting() override { return std::make_unique<NamedWriteLock>(); }
};

} // namespace

std::unique_ptr<IRegistry> OpenNativeUserRegistry() { return std::make_unique<Win32Registry>(); }

} // namespace velmora::platform
