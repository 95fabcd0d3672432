/*
 * Supplies the fallback behaviour of registry keys and stores, and picks and opens the store the
 * program works with. The key defaults build on one another: pieces come from UseValue, which
 * takes its data from ReadValue, so a store that overrides one of them changes what the later ones
 * deliver. OpenUserRegistry chains the choice of a store to its opening. StampOf takes the same
 * choice but looks only at the file's marks, without opening the store.
 */
#include "platform/Registry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/RegFileStore.h"
#ifndef _WIN32
#include "platform/S3DSettingsStore.h"
#endif

namespace velmora::platform {

namespace {

std::u16string Quoted(std::u16string_view name) {
    std::u16string quoted(1, u'"');
    quoted.append(name);
    quoted.push_back(u'"');
    return quoted;
}

} // namespace

// WriteValues takes this false as a failed rollback: a value it had newly created is then reported
// as still holding the new data.
bool IRegistryKey::DeleteValue(std::u16string_view) { return false; }

// The bytes live in a local copy until `use` returns. An existing value of no bytes still calls
// `use`, with an empty span.
bool IRegistryKey::UseValue(std::u16string_view name, const std::function<void(std::span<const std::uint8_t>)>& use) {
    const auto data = ReadValue(name);
    if (!data) return false;
    use(*data);
    return true;
}

bool IRegistryKey::UseValueInPieces(std::u16string_view name,
                                    const std::function<void(std::span<const std::uint8_t>)>& use) {
    return UseValue(name, use);
}

bool IRegistryKey::HandOver(const RegValueHandOver& handOver) {
    const auto info = QueryValue(handOver.name);
    if (!info) return false;
    handOver.begin(info->type, info->size);
    // A value that grew after its size was asked is read as far as that size.
    std::uint64_t left = info->size;
    // With a size of 10 and pieces of 6 and 8 bytes, the second is cut to 4 and later ones become
    // empty and are dropped. The receiver thus never gets more than the room announced to `begin`;
    // a value of size 0 gets `begin` alone.
    UseValueInPieces(handOver.name, [&](std::span<const std::uint8_t> piece) {
        piece = piece.first(static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left)));
        left -= piece.size();
        if (!piece.empty()) handOver.piece(piece);
    });
    return true;
}

std::unique_ptr<IRegistryKey> IRegistry::OpenKeyAndHandOver(std::u16string_view path,
                                                            const RegValueHandOver& handOver) {
    auto key = OpenKeyReadOnly(path);
    // The result is dropped, so a missing value shows only in `begin` never having been called;
    // the key is returned all the same.
    if (key) key->HandOver(handOver);
    return key;
}

void IRegistryKey::WriteValues(const std::vector<RegValueWrite>& values) {
    struct Previous {
        std::optional<RegValueInfo> info;
        std::vector<std::uint8_t> data;
    };
    // Every value as it was, read before anything is written: what cannot
    // be read could not be put back.
    std::vector<Previous> previous(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        previous[i].info = QueryValue(values[i].name);
        // An empty `info` marks a value that did not exist, which the rollback deletes instead of
        // rewriting.
        if (!previous[i].info) continue;
        auto data = ReadValue(values[i].name);
        if (!data) throw Error(u"the value " + Quoted(values[i].name) + u" cannot be read; nothing was changed");
        previous[i].data = std::move(*data);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const RegValueWrite& v = values[i];
        if (WriteValue(v.name, v.type, v.data, v.size)) continue;

        std::u16string message = u"the value " + Quoted(v.name) + u" cannot be written";
        if (i == 0) throw RegWriteError(message + u"; nothing was changed", i, true);
        std::u16string putBack, notPutBack;
        // Undoes the writes from the last back to the first. If the third value fails (i = 2), j
        // takes 1, then 0; the test comes before the decrement, so the unsigned index is never
        // used after wrapping. A failed restore does not stop the others.
        for (std::size_t j = i; j-- > 0;) {
            const Previous& p = previous[j];
            const bool restored = p.info ? WriteValue(values[j].name, p.info->type, p.data.data(), p.data.size())
                                         : DeleteValue(values[j].name);
            std::u16string& list = restored ? putBack : notPutBack;
            if (!list.empty()) list += u", ";
            list += Quoted(values[j].name);
        }
        if (!putBack.empty()) message += u"; " + putBack + u" put back as it was";
        if (!notPutBack.empty()) message += u"; " + notPutBack + u" could not be put back and holds the new data";
        // The flag is true only if every earlier value was restored.
        throw RegWriteError(message, i, notPutBack.empty());
    }
}

std::unique_ptr<RegistryWriteLock> IRegistry::LockForWriting() { return std::make_unique<RegistryWriteLock>(); }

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
    // With `ec` given, a failed look counts as no file and the choice falls through to the
    // registry file instead of throwing.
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
    // Takes WindowsRegistry, and on Windows S3DSettings too, as its case is compiled only
    // elsewhere.
    default:
        return OpenNativeUserRegistry();
    }
}

std::unique_ptr<IRegistry> OpenUserRegistry() { return OpenRegistry(ChooseUserRegistry()); }

std::optional<RegistryStamp> StampOf(const UserRegistryChoice& choice) {
    if (choice.kind == UserRegistryChoice::WindowsRegistry) return std::nullopt;
    RegistryStamp stamp{choice};
    const std::filesystem::path file = PathFromU16(choice.file);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    // Tested before `ec`, which may be set for a missing file as well. Absence is a valid state
    // with its own stamp, so two looks at a missing file compare equal.
    if (status.type() == std::filesystem::file_type::not_found) return stamp;
    if (ec || status.type() != std::filesystem::file_type::regular) return std::nullopt;
    const std::filesystem::file_time_type time = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    stamp.size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    // Set only once both marks are read; a file that vanishes between the calls gives no stamp
    // rather than a half-filled one.
    stamp.exists = true;
    stamp.time = static_cast<std::int64_t>(time.time_since_epoch().count());
    return stamp;
}

} // namespace velmora::platform
