#pragma once

// Multi-string values (REG_MULTI_SZ) read and written the way Simplify3D's
// profile values need it, over an open key of the registry interface.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"
#include "profiles/TTekstZlaczony.h"

namespace velmora {

class TRegistryHelper {
public:
    explicit TRegistryHelper(platform::IRegistryKey& key) : m_key(key) {}

    // Appends the strings of the value to `list`: the raw data is read as
    // floor(size / 2) UTF-16 units; every NUL ends a string, empty strings
    // are skipped (so strings behind a double NUL are still read) and a last
    // string without its NUL is dropped. False, with the list unchanged, when
    // the value is missing or empty. A value of type string, expandable
    // string or dword raises velmora::Error "Invalid data type for '<name>'".
    bool ReadMultiString(std::u16string_view name, std::vector<std::u16string>& list);

    // Where one string of a value lies in the joined text.
    struct Miejsce {
        std::size_t od = 0;
        std::size_t dlugosc = 0;
    };
    // The same strings as ReadMultiString gives, appended to `tekst` each
    // followed by `separator`, with their places in `miejsca`: one text for
    // the whole list without a string of its own per item.
    bool ReadMultiStringJoined(std::u16string_view name, std::u16string_view separator, TTekstZlaczony& tekst,
                               std::vector<Miejsce>& miejsca);
    // One who reads the joined text while OpenKeyJoined is still making it.
    class ICzytelnikZlaczenia {
    public:
        virtual ~ICzytelnikZlaczenia() = default;
        // The text's beginning, narrow or wide as the text is now, is final:
        // it neither changes nor moves until the next Wstrzymaj.
        virtual void Gotowe(std::string_view bajty) = 0;
        virtual void Gotowe(std::u16string_view znaki) = 0;
        // The text is about to be cut or moved: returns once nothing reads
        // it and keeps it unread while the lock lives. What was final before
        // counts no longer.
        virtual std::unique_lock<std::mutex> Wstrzymaj() = 0;
    };

    // Opens the key `path` for reading and reads its value `name` as
    // ReadMultiStringJoined does, while the store reads it
    // (IRegistry::OpenKeyAndHandOver): the key, for the other values;
    // nothing when the key is missing. On an error `tekst` and `miejsca` are
    // as they were. `czytelnik`, when given, learns how far the text is
    // final as it grows.
    static std::unique_ptr<platform::IRegistryKey> OpenKeyJoined(platform::IRegistry& registry,
                                                                 std::u16string_view path, std::u16string_view name,
                                                                 std::u16string_view separator, TTekstZlaczony& tekst,
                                                                 std::vector<Miejsce>& miejsca,
                                                                 ICzytelnikZlaczenia* czytelnik = nullptr);

    // Stores the items, each followed by a NUL, and one more NUL (an empty
    // list is a single NUL), as REG_MULTI_SZ. Empty items are kept (two NULs
    // in a row). True when the store accepted the write.
    bool WriteMultiString(std::u16string_view name, const std::vector<std::u16string>& list);

    // The bytes WriteMultiString stores (UTF-16LE).
    static std::vector<std::uint8_t> MultiStringBytes(const std::vector<std::u16string>& list);

private:
    class Zlaczenie;

    // The value's raw data when it is one to read; see ReadMultiString.
    std::optional<std::vector<std::uint8_t>> ReadRaw(std::u16string_view name);

    platform::IRegistryKey& m_key;
};

} // namespace velmora
