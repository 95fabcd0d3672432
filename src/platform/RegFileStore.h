#pragma once

// A registry kept in a file of the format regedit writes when a user exports
// a key ("Windows Registry Editor Version 5.00", UTF-16LE with byte-order
// mark, CR LF). A Windows user's export of the Simplify3D key can be opened
// as it is, and the file stays readable for regedit.
//
// The store keeps every line it does not change: other keys and values,
// comments, blank lines and the exact spelling of untouched values are
// written back as they were read. Every change rewrites the whole file
// through AtomicFile, so the file on disk is always either the old or the
// new one, and a write-protected file is not written. Several values are
// written in one replacement. A link in place of the file is followed: the
// file it leads to is replaced and keeps its permissions. Writers take an
// advisory lock on FILE.lock beside the file, one at a time; the writer
// that holds it removes what a killed writer left behind.
//
// Only keys below HKEY_CURRENT_USER are opened; sections of other roots are
// kept but never looked at. A file that cannot be read as such an export
// (wrong header, broken value line, deletion entries, a value cut short)
// raises velmora::Error naming the file and the line, and is never written
// over; so does a name that is no regular file (a folder, FIFO or device,
// refused before it is opened) and a file that cannot be read. Only a
// missing file is a registry without keys.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace velmora::platform {

// The parsed form of a registry export file. Public so that tests and the
// fuzzer can run the reader on text in memory.
//
// A value whose lines are exactly what regedit writes for it (the usual
// case) is kept as its data only, and its text is made again when the file
// is written; the text of every other line is kept as read. So the document
// of a large store holds little more than the values' data.
class RegDocument {
public:
    struct Value {
        std::u16string name;
        std::uint32_t type = RegNone;
        std::vector<std::uint8_t> data;
    };

    // Reads the bytes of a file handed over in pieces cut anywhere (even
    // within a character or a line), without holding the whole file: each
    // line is parsed as soon as it is there. The same document, and the same
    // errors, as Parse of the joined bytes.
    class Reader {
    public:
        // `fileName` only serves the error texts; `expectedSize` (the file's
        // size, 0 when unknown) lets a large value take its room at once.
        explicit Reader(std::u16string_view fileName, std::uint64_t expectedSize = 0);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        // Finish throws velmora::Error as Parse does. Feed keeps a fault in
        // the lines for Finish, as one in the encoding, which may show only
        // further on, takes precedence.
        void Feed(std::string_view bytes);
        RegDocument Finish();

        // Where the next bytes may be put before they are fed, so that text
        // the reader keeps as it is (UTF-16 on a little-endian machine) is
        // not copied once more: Feed of bytes that begin where this span does
        // takes them in place. Empty when there is no such room (encoding not
        // yet known, a character split between pieces); the span is valid
        // until the next call of Feed.
        std::span<char> Room();

        // Hands the value `handOver.name` of the key `keyPath` (a full path
        // as in the file; names compared without regard to case) over as it
        // is read, every line of it (IRegistry::OpenKeyAndHandOver), instead
        // of keeping it: the document reads as if its lines were not there.
        // Called before the first Feed; `handOver` outlives the reader.
        void HandOver(std::u16string keyPath, const RegValueHandOver& handOver);

    private:
        friend class RegDocument;
        class Impl;
        std::unique_ptr<Impl> m_impl;
    };

    // Parses the bytes of a file (UTF-16LE with byte-order mark, or UTF-8).
    // `fileName` only serves the error texts. Throws velmora::Error
    // "<file>, line <n>: <reason>".
    static RegDocument Parse(std::string_view bytes, std::u16string_view fileName);
    // The same on text already decoded.
    static RegDocument ParseText(std::u16string text, std::u16string_view fileName);
    // A new file with the header line only.
    static RegDocument Empty();
    // Whether the reader may decode regedit's hex lines several bytes at a
    // time where the processor allows (on by default). Meant for tests that
    // compare it with the byte-by-byte reading; not synchronised with
    // readers at work.
    static void UseWideHexDecoding(bool on);

    // The file's bytes: UTF-16LE with byte-order mark.
    std::string Serialize() const;
    // The same bytes handed out piece by piece (no copy of the whole file);
    // stops when `write` returns false.
    void ForEachChunk(const std::function<bool(std::string_view)>& write) const;

    // How many UTF-16 units of text the document keeps beside the values'
    // data: the lines that are not values in regedit's own spelling.
    std::size_t KeptTextSize() const { return m_kept.size(); }

    // Full key paths as in the file, e.g. u"HKEY_CURRENT_USER\\Software\\X".
    bool KeyExists(std::u16string_view fullPath) const;
    // Adds an empty section for the key when no section of it exists.
    void AddKey(std::u16string_view fullPath);
    // The value as the last line naming it in any section of the key gives it
    // (regedit lets later lines win); null when missing.
    const Value* FindValue(std::u16string_view fullPath, std::u16string_view name) const;
    // Removes every line of the value in the key's sections.
    void DeleteValue(std::u16string_view fullPath, std::u16string_view name);
    // Replaces the value in place, or adds it at the end of the key's last
    // section (created when missing).
    void SetValue(std::u16string_view fullPath, std::u16string_view name, std::uint32_t type, const std::uint8_t* data,
                  std::size_t size);

private:
    // One logical line (a value may go on over continuation lines).
    struct Entry {
        std::size_t begin = 0, end = 0; // its text in m_kept, terminators included
        int value = -1;                 // index into m_values, -1 for other lines
        // A value in regedit's own spelling: no text is kept, it is written
        // from the value.
        bool rendered = false;
    };
    struct Section {
        std::u16string path;        // as written between the brackets
        std::vector<Entry> entries; // the header line is entries[0]
    };

    std::u16string_view TextOf(const Entry& e) const;
    Entry KeepText(std::u16string_view text, int value = -1);
    bool IsBlank(const Entry& e) const;
    void EndWithLineBreak(Entry& e);
    int FindValueIndex(std::u16string_view fullPath, std::u16string_view name) const;
    Section& SectionFor(std::u16string_view fullPath);

    std::u16string m_kept;         // the text of the entries that are not rendered
    std::vector<Entry> m_preamble; // header and lines before the first key
    std::vector<Section> m_sections;
    std::vector<Value> m_values;
};

class RegFileStore : public IRegistry {
public:
    explicit RegFileStore(std::filesystem::path file);
    ~RegFileStore() override;

    std::unique_ptr<IRegistryKey> OpenKeyReadOnly(std::u16string_view path) override;
    // Unless the file's document is in memory already or a writer holds the
    // lock, the value is handed over as the file is read, and the key
    // returned keeps the rest of the file's values for itself (the store
    // keeps no document that lacks one).
    std::unique_ptr<IRegistryKey> OpenKeyAndHandOver(std::u16string_view path,
                                                     const RegValueHandOver& handOver) override;
    std::unique_ptr<IRegistryKey> CreateKey(std::u16string_view path) override;
    // The advisory lock of FILE.lock beside the file (links followed).
    std::unique_ptr<RegistryWriteLock> LockForWriting() override;
    // How long a writer waits for another one (10 s unless set).
    void SetLockWait(std::chrono::milliseconds wait);

    const std::filesystem::path& File() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// "Velmora/registry.reg" in the user's configuration folder
// ($XDG_CONFIG_HOME, else $HOME/.config; on Windows %APPDATA%).
std::filesystem::path DefaultRegistryFile();

} // namespace velmora::platform
