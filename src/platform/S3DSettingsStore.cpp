#include "platform/S3DSettingsStore.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/QtIniDocument.h"
#include "platform/QtLockFile.h"

namespace velmora::platform {

namespace {

constexpr std::u16string_view kRoot = u"Software\\Simplify3D\\S3D-Software";

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// The group of a registry key below Simplify3D's key; nothing for other keys
// (and for that key itself, whose values Simplify3D does not use).
std::optional<std::u16string> GroupOf(std::u16string_view path) {
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    if (path.size() <= kRoot.size() + 1 || path[kRoot.size()] != u'\\' ||
        !EqualNoCase(path.substr(0, kRoot.size()), kRoot))
        return std::nullopt;
    std::u16string group(path.substr(kRoot.size() + 1));
    for (char16_t& c : group)
        if (c == u'\\') c = u'/';
    return group;
}

bool ValidName(std::u16string_view name) { return !name.empty() && name.find(u'/') == std::u16string_view::npos; }

void PutUnit(std::vector<std::uint8_t>& out, char16_t c) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
}

// The units of `s` as UTF-16LE at `p`; returns the end.
std::uint8_t* PutUnits(std::uint8_t* p, std::u16string_view s) {
    if constexpr (std::endian::native == std::endian::little) {
        if (!s.empty()) std::memcpy(p, s.data(), s.size() * 2);
        return p + s.size() * 2;
    }
    for (char16_t c : s) {
        *p++ = static_cast<std::uint8_t>(c & 0xFF);
        *p++ = static_cast<std::uint8_t>(c >> 8);
    }
    return p;
}

bool EndsWithParen(std::u16string_view s) { return !s.empty() && s.back() == u')'; }

} // namespace

std::vector<std::uint8_t> ToMultiString(const std::vector<std::u16string>& list) {
    std::size_t units = 1;
    for (const auto& s : list) units += s.size() + 1;
    std::vector<std::uint8_t> out(units * 2, 0);
    std::uint8_t* p = out.data();
    for (const auto& s : list) p = PutUnits(p, s) + 2; // behind its NUL
    return out;
}

bool FromMultiString(const std::uint8_t* data, std::size_t size, std::vector<std::u16string>& list) {
    if (size < 2 || size % 2 != 0) return false;
    const std::size_t units = size / 2;
    auto unit = [&](std::size_t i) { return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8)); };
    if (unit(units - 1) != 0 || (units > 1 && unit(units - 2) != 0)) return false;
    list.clear();
    std::u16string current;
    for (std::size_t i = 0; i + 1 < units; ++i) {
        const char16_t c = unit(i);
        if (c == 0) {
            list.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return true;
}

std::filesystem::path S3DSettingsFile() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    return base / "Simplify3D" / "S3D-Software.conf";
}

// The file's document, shared by the store and its keys; read again when the
// file on disk has changed since it was last read or written.
struct S3DSettingsStore::State {
    std::filesystem::path file;
    std::chrono::milliseconds lockWait{};
    std::shared_ptr<QtIniDocument> doc; // null while the file does not exist
    bool known = false;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;

    std::unique_ptr<QtLockFile> lock; // Qt's "<file>.lock", while held
    int lockDepth = 0;

    bool Stat(std::filesystem::file_time_type& t, std::uintmax_t& n) const {
        std::error_code ec;
        t = std::filesystem::last_write_time(file, ec);
        if (ec) return false;
        n = std::filesystem::file_size(file, ec);
        return !ec;
    }

    void Refresh() {
        std::filesystem::file_time_type t;
        std::uintmax_t n = 0;
        const bool exists = Stat(t, n);
        if (known && exists == static_cast<bool>(doc) && (!exists || (t == time && n == size))) return;
        known = false;
        doc.reset();
        if (exists) {
            // Read to its end, whatever size the look before said: Simplify3D
            // may have put a new file in place since.
            FileContents contents = ReadRegularFile(PathToU16(file));
            if (contents.status != FileContents::Read)
                throw Error(PathToU16(file) + u": Simplify3D's settings file cannot be read (" + contents.what + u")");
            doc = std::make_shared<QtIniDocument>(QtIniDocument::Parse(std::move(contents.bytes), PathToU16(file)));
        }
        time = t;
        size = n;
        known = true;
    }

    // Nests: the lock is taken by the outermost holder and let go with it.
    void Lock() {
        if (lockDepth > 0) {
            ++lockDepth;
            return;
        }
        if (!lock) lock = std::make_unique<QtLockFile>(std::filesystem::path(file) += ".lock");
        lock->Lock(lockWait);
        lockDepth = 1;
        // What another writer wrote is read afresh.
        known = false;
    }

    void Unlock() {
        if (lockDepth > 0 && --lockDepth == 0) lock->Unlock();
    }

    bool Write(const std::u16string& group,
               const std::vector<std::pair<std::u16string, std::vector<std::u16string>>>& values) {
        try {
            Lock();
            struct Release {
                State* state;
                ~Release() { state->Unlock(); }
            } release{this};
            // Read again under the lock: Simplify3D may have written just
            // before, and its change must stay.
            known = false;
            Refresh();
            QtIniDocument changed = doc ? *doc : QtIniDocument::Parse({}, PathToU16(file));
            for (const auto& [name, list] : values) changed.SetStringList(group + u'/' + name, list);
            // A link stays a link: the file it leads to is replaced, as Qt's
            // own writer does.
            AtomicFile::Replace(PathToU16(file), changed.Bytes(), AtomicFile::Links::Follow);
            doc = std::make_shared<QtIniDocument>(std::move(changed));
            known = Stat(time, size);
            return true;
        } catch (const Error&) {
            known = false;
            return false;
        }
    }
};

namespace {

class SettingsKey : public IRegistryKey {
public:
    SettingsKey(std::shared_ptr<S3DSettingsStore::State> state, std::u16string group, bool writable)
        : m_state(std::move(state)), m_group(std::move(group)), m_writable(writable) {}

    // A list's size is counted as its items are read, one at a time: the
    // profiles are never converted whole only to be measured.
    std::optional<RegValueInfo> QueryValue(std::u16string_view name) override {
        std::uint64_t units = 1; // the list's closing NUL
        std::optional<QtIniDocument::Value> v = Find(name, [&](std::u16string& item) { units += item.size() + 1; });
        if (!v) return std::nullopt;
        if (v->isList) return RegValueInfo{RegMultiString, static_cast<std::uint32_t>(units * 2)};
        const Data data = Convert(std::move(*v));
        return RegValueInfo{data.first, static_cast<std::uint32_t>(data.second.size())};
    }

    std::optional<std::vector<std::uint8_t>> ReadValue(std::u16string_view name) override {
        std::optional<QtIniDocument::Value> v = Find(name, QtIniDocument::ItemSink());
        if (!v) return std::nullopt;
        return Convert(std::move(*v)).second;
    }

    bool UseValueInPieces(std::u16string_view name,
                          const std::function<void(std::span<const std::uint8_t>)>& use) override {
        return Pieces(
            name, [] {}, [](std::uint32_t, std::size_t) {}, use);
    }

    // A list goes over as it is unescaped, without a pass to count it first:
    // the room given is what its text could hold at most (each byte of the
    // text a unit and a NUL).
    bool HandOver(const RegValueHandOver& handOver) override {
        bool begun = false;
        const auto list = [&] {
            if (begun) return;
            begun = true;
            const std::uint64_t text = m_state->doc->ValueTextSize(Key(handOver.name));
            handOver.begin(RegMultiString, 4 * text + 4);
        };
        const auto whole = [&](std::uint32_t type, std::size_t size) { handOver.begin(type, size); };
        return Pieces(handOver.name, list, whole, handOver.piece);
    }

    bool WriteValue(std::u16string_view name, std::uint32_t type, const std::uint8_t* data, std::size_t size) override {
        std::vector<std::u16string> list;
        if (!m_writable || !ValidName(name) || type != RegMultiString || !FromMultiString(data, size, list))
            return false;
        return m_state->Write(m_group, {{std::u16string(name), std::move(list)}});
    }

    // One replacement of the file for all values: either all are stored or
    // the file is as it was.
    void WriteValues(const std::vector<RegValueWrite>& values) override {
        std::vector<std::pair<std::u16string, std::vector<std::u16string>>> lists;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const RegValueWrite& v = values[i];
            std::vector<std::u16string> list;
            if (!m_writable || !ValidName(v.name) || v.type != RegMultiString || !FromMultiString(v.data, v.size, list))
                throw RegWriteError(u"the value \"" + std::u16string(v.name) +
                                        u"\" cannot be written to Simplify3D's settings file; nothing was changed",
                                    i, true);
            lists.emplace_back(std::u16string(v.name), std::move(list));
        }
        if (!m_state->Write(m_group, lists))
            throw RegWriteError(PathToU16(m_state->file) + u": the file cannot be written; nothing was changed", 0,
                                true);
    }

private:
    using Data = std::pair<std::uint32_t, std::vector<std::uint8_t>>;

    std::u16string Key(std::u16string_view name) const { return m_group + u'/' + std::u16string(name); }

    std::optional<QtIniDocument::Value> Find(std::u16string_view name, const QtIniDocument::ItemSink& item) {
        m_state->Refresh();
        if (!ValidName(name) || !m_state->doc) return std::nullopt;
        return m_state->doc->Find(Key(name), item);
    }

    // The value's data in pieces: a list item by item as it is unescaped,
    // each followed by its NUL (`list` is called before its first piece),
    // anything else whole (`whole` first, with its type and size).
    template <class List, class Whole>
    bool Pieces(std::u16string_view name, const List& list, const Whole& whole,
                const std::function<void(std::span<const std::uint8_t>)>& use) {
        std::vector<std::uint8_t> piece;
        std::optional<QtIniDocument::Value> v = Find(name, [&](std::u16string& item) {
            list();
            if constexpr (std::endian::native == std::endian::little) {
                // The item's own units are its UTF-16LE data, and the string
                // ends in the NUL that is to follow them.
                use({reinterpret_cast<const std::uint8_t*>(item.c_str()), (item.size() + 1) * 2});
            } else {
                piece.assign((item.size() + 1) * 2, 0);
                PutUnits(piece.data(), item);
                use(piece);
            }
        });
        if (!v) return false;
        if (v->isList) {
            piece.assign(2, 0);
            use(piece);
            return true;
        }
        const Data data = Convert(std::move(*v));
        whole(data.first, data.second.size());
        use(data.second);
        return true;
    }

    static Data Convert(QtIniDocument::Value v) {
        const std::u16string& t = v.text;
        if (!v.isList && t.size() > 1 && t[0] == u'@' && t[1] != u'@' && EndsWithParen(t) && t != u"@Invalid()") {
            std::vector<std::uint8_t> bytes;
            if (t.starts_with(u"@ByteArray(")) {
                for (std::size_t i = 11; i + 1 < t.size(); ++i) bytes.push_back(static_cast<std::uint8_t>(t[i]));
                return std::pair{static_cast<std::uint32_t>(RegBinary), std::move(bytes)};
            }
            for (char16_t c : t) PutUnit(bytes, c);
            return std::pair{static_cast<std::uint32_t>(RegNone), std::move(bytes)};
        }
        return std::pair{static_cast<std::uint32_t>(RegMultiString),
                         ToMultiString(QtIniDocument::ToStringList(std::move(v)))};
    }

    std::shared_ptr<S3DSettingsStore::State> m_state;
    std::u16string m_group;
    bool m_writable;
};

} // namespace

S3DSettingsStore::S3DSettingsStore(std::filesystem::path file, std::chrono::milliseconds lockWait)
    : m_state(std::make_shared<State>()) {
    m_state->file = std::move(file);
    m_state->lockWait = lockWait;
}

S3DSettingsStore::~S3DSettingsStore() = default;

std::unique_ptr<RegistryWriteLock> S3DSettingsStore::LockForWriting() {
    return std::make_unique<NestedWriteLock<State>>(m_state);
}

const std::filesystem::path& S3DSettingsStore::File() const { return m_state->file; }

std::u16string S3DSettingsStore::RawCopySource() const { return PathToU16(m_state->file); }

std::unique_ptr<IRegistryKey> S3DSettingsStore::OpenKeyReadOnly(std::u16string_view path) {
    m_state->Refresh();
    auto group = GroupOf(path);
    if (!group || !m_state->doc || !m_state->doc->HasGroup(*group)) return nullptr;
    return std::make_unique<SettingsKey>(m_state, std::move(*group), false);
}

std::unique_ptr<IRegistryKey> S3DSettingsStore::CreateKey(std::u16string_view path) {
    m_state->Refresh();
    auto group = GroupOf(path);
    if (!group) return nullptr;
    return std::make_unique<SettingsKey>(m_state, std::move(*group), true);
}

bool S3DSettingsStore::WriteStringLists(
    std::u16string_view path, const std::vector<std::pair<std::u16string, std::vector<std::u16string>>>& values) {
    auto group = GroupOf(path);
    if (!group) return false;
    for (const auto& v : values)
        if (!ValidName(v.first)) return false;
    return m_state->Write(*group, values);
}

} // namespace velmora::platform
