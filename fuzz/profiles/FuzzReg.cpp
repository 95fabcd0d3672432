// The registry export reader on any bytes: it either raises velmora::Error or
// gives a document whose written form reads back to the same written form;
// a UTF-16 file it reads is written back exactly as it was, and the reader
// fed the bytes in pieces (some of them in its own room) reads the same
// document or raises the same error, also when it hands the profiles over as
// it reads them, and so does the reader that decodes hex lines byte by byte.
// Then the same bytes as a store on disk, given a change of two values (the
// second from the input): the change is made whole or raises, and then the
// file is exactly as it was; a multi-string value the file could not hold
// back is never written.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/RegFileStore.h"

namespace {

constexpr std::u16string_view kKey = u"Software\\Simplify3D\\S3D-Software\\FFFWindow";

// A folder of its own for the store, removed when the fuzzer ends.
struct StoreFolder {
    std::filesystem::path path;
    StoreFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "velmora-fuzz-reg-XXXXXX").string();
        if (!::mkdtemp(name.data())) std::abort();
        path = name;
    }
    ~StoreFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::filesystem::path StoreFile() {
    static const StoreFolder folder;
    return folder.path / "store.reg";
}

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whole UTF-16 units ending with the NUL of the last string and of the list.
bool WholeMultiString(const std::vector<std::uint8_t>& d) {
    if (d.size() % 2 != 0) return false;
    const std::size_t n = d.size() / 2;
    auto nul = [&](std::size_t i) { return d[2 * i] == 0 && d[2 * i + 1] == 0; };
    return n == 0 || (nul(n - 1) && (n == 1 || nul(n - 2)));
}

void CheckStore(std::string_view bytes) {
    using velmora::platform::RegFileStore;
    const std::filesystem::path file = StoreFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::size_t tail = bytes.empty() ? 0 : std::min<std::size_t>(bytes.size(), bytes[0] & 15);
    const std::vector<std::uint8_t> names(bytes.end() - static_cast<std::ptrdiff_t>(tail), bytes.end());
    const std::vector<std::uint8_t> contents = {0x3c, 0, 0x70, 0, 0x2f, 0, 0x3e, 0, 0, 0, 0, 0};
    // Opening the key for writing creates it when missing (a write of its
    // own); the change of the two values starts from what that left.
    std::string before(bytes);
    bool written = false;
    try {
        RegFileStore store(file);
        auto key = store.CreateKey(kKey);
        if (!key) std::abort();
        before = ReadAll(file);
        key->WriteValues({{u"profileDatabaseContents", 7, contents.data(), contents.size()},
                          {u"profileDatabaseNames", 7, names.data(), names.size()}});
        written = true;
    } catch (const velmora::Error&) {}
    if (!written) {
        if (ReadAll(file) != before) std::abort();
        return;
    }
    if (!WholeMultiString(names)) std::abort();
    auto key = RegFileStore(file).OpenKeyReadOnly(kKey);
    if (!key || key->ReadValue(u"profileDatabaseContents") != contents ||
        key->ReadValue(u"profileDatabaseNames") != names)
        std::abort();
}

// The written form of what the reader makes of the bytes, or its error.
std::string ReadOrError(const std::function<velmora::platform::RegDocument()>& read) {
    try {
        return "read:" + read().Serialize();
    } catch (const velmora::Error& e) {
        return std::string("error:") + e.what();
    }
}

void CheckPieces(std::string_view bytes) {
    using velmora::platform::RegDocument;
    const std::string whole = ReadOrError([&] { return RegDocument::Parse(bytes, u"fuzz.reg"); });
    // Hex lines decoded several bytes at a time read as byte by byte.
    RegDocument::UseWideHexDecoding(false);
    const std::string narrow = ReadOrError([&] { return RegDocument::Parse(bytes, u"fuzz.reg"); });
    RegDocument::UseWideHexDecoding(true);
    if (narrow != whole) std::abort();
    // Untouched, a UTF-16 file is written back byte for byte.
    if (bytes.starts_with("\xFF\xFE") && whole.starts_with("read:") && std::string_view(whole).substr(5) != bytes)
        std::abort();
    const std::size_t piece = bytes.empty() ? 1 : 1 + static_cast<unsigned char>(bytes.back()) % 13;
    // Every other piece put first where the reader offers room for it, as
    // a file is read.
    const std::string cut = ReadOrError([&] {
        RegDocument::Reader reader(u"fuzz.reg", bytes.size());
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::string_view part = bytes.substr(at, piece);
            const std::span<char> room = (at / piece) % 2 ? reader.Room() : std::span<char>();
            if (room.size() < part.size()) {
                reader.Feed(part);
                continue;
            }
            std::copy(part.begin(), part.end(), room.data());
            reader.Feed({room.data(), part.size()});
        }
        return reader.Finish();
    });
    if (cut != whole) std::abort();

    // The profiles handed over as they are read: the value the document
    // holds (the last of its lines), and a document without its lines, or
    // the same error.
    constexpr std::u16string_view kPath = u"HKEY_CURRENT_USER\\Software\\Simplify3D\\S3D-Software\\FFFWindow";
    std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> handed;
    const velmora::platform::RegValueHandOver handOver{
        u"profileDatabaseContents",
        [&](std::uint32_t type, std::uint64_t) { handed.emplace(type, std::vector<std::uint8_t>()); },
        [&](std::span<const std::uint8_t> d) { handed->second.insert(handed->second.end(), d.begin(), d.end()); }};
    std::optional<RegDocument> without;
    const std::string left = ReadOrError([&] {
        RegDocument::Reader reader(u"fuzz.reg", bytes.size());
        reader.HandOver(std::u16string(kPath), handOver);
        for (std::size_t at = 0; at < bytes.size(); at += piece) reader.Feed(bytes.substr(at, piece));
        without = reader.Finish();
        return *without;
    });
    if (!whole.starts_with("read:")) {
        if (left != whole) std::abort();
        return;
    }
    if (!without) std::abort();
    RegDocument doc = RegDocument::Parse(bytes, u"fuzz.reg");
    const auto* kept = doc.FindValue(kPath, handOver.name);
    if (static_cast<bool>(kept) != handed.has_value()) std::abort();
    if (kept && (kept->type != handed->first || kept->data != handed->second)) std::abort();
    if (without->FindValue(kPath, handOver.name)) std::abort();
    doc.DeleteValue(kPath, handOver.name);
    if (doc.Serialize() != without->Serialize()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora::platform::RegDocument;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckPieces(bytes);
    try {
        RegDocument doc = RegDocument::Parse(bytes, u"fuzz.reg");
        // A multi-string value cut short is never read as a shorter list.
        for (const char16_t* name : {u"profileDatabaseNames", u"profileDatabaseContents"}) {
            const auto* read = doc.FindValue(u"HKEY_CURRENT_USER\\Software\\Simplify3D\\S3D-Software\\FFFWindow", name);
            if (read && read->type == 7 && !WholeMultiString(read->data)) std::abort();
        }
        // A change must keep the file readable too.
        const std::uint8_t value[] = {0x41, 0, 0, 0, 0, 0};
        doc.SetValue(u"HKEY_CURRENT_USER\\Software\\Simplify3D\\S3D-Software\\FFFWindow", u"profileDatabaseNames", 7,
                     value, sizeof value);
        const std::string once = doc.Serialize();
        const std::string twice = RegDocument::Parse(once, u"again.reg").Serialize();
        if (once != twice) std::abort();
        const RegDocument reread = RegDocument::Parse(once, u"again.reg");
        const auto* v = reread.FindValue(u"HKEY_CURRENT_USER\\Software\\Simplify3D\\S3D-Software\\FFFWindow",
                                         u"profileDatabaseNames");
        if (!v || v->type != 7 || v->data.size() != sizeof value) std::abort();
    } catch (const velmora::Error&) {}
    CheckStore(bytes);
    return 0;
}
