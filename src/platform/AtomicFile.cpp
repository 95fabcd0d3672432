/*
 * Writes new contents to a temporary file beside the target and renames it over the target at the
 * end. The constructor settles the target and creates the temporary file, Write gathers the
 * pieces, and Commit flushes, syncs, closes and renames, in that order. A non-empty m_temp means
 * that a temporary file still has to be renamed or removed, and the clean-up rests on it. A failed
 * write is remembered in m_ok and becomes an exception in Commit.
 */
#include "platform/AtomicFile.h"

#include <filesystem>
#include <random>
#include <system_error>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/FileSystem.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// Pieces up to this size are collected before they are written.
constexpr std::size_t kBufferSize = 64 * 1024;

// The constructor builds names from these parts and RemoveStaleTemporaries recognises them by the
// same parts, so both must change together.
constexpr std::size_t kRandomLength = 8;
constexpr std::u16string_view kTempSuffix = u".tmp";
constexpr char16_t kNameChars[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsNameChar(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); }

// ".NAME." for the file NAME.
std::u16string TempPrefix(const fs::path& file) { return u"." + PathToU16(file.filename()) + u"."; }

} // namespace

std::u16string AtomicFile::FollowLinks(std::u16string_view file) {
    fs::path path = PathFromU16(file);
    // As many links as the system itself follows before it gives up.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) break;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) break;
        // A relative target counts from the folder of the link, not from the current folder.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    // Not tidied as text: ".." after a linked folder is where the system
    // takes it, the folder the link really lies in.
    return PathToU16(path);
}

void AtomicFile::RemoveStaleTemporaries(std::u16string_view file) {
    const fs::path path = PathFromU16(file);
    const std::u16string prefix = TempPrefix(path);
    std::error_code ec;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::u16string name = PathToU16(it->path().filename());
        // The exact length keeps other files' temporaries out: for "a" the prefix is ".a." and the
        // name has 3 + 8 + 4 = 15 characters, while ".a.b.12345678.tmp" of the file "a.b" has 17.
        if (name.size() != prefix.size() + kRandomLength + kTempSuffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(kTempSuffix))
            continue;
        bool ours = true;
        for (std::size_t i = prefix.size(); i < prefix.size() + kRandomLength; ++i) ours = ours && IsNameChar(name[i]);
        if (ours) RemoveFile(PathToU16(it->path()));
    }
}

AtomicFile::AtomicFile(std::u16string_view file, Links links)
    : m_name(file), m_file(links == Links::Follow ? FollowLinks(file) : std::u16string(file)) {
    // A write-protected file cannot be rewritten in place, so the rename
    // must not replace it either.
    if (const auto attributes = ReadAttributes(m_file); attributes && (*attributes & kAttrReadOnly) != 0)
        Fail(u"the file is write-protected");
    const fs::path path = PathFromU16(m_file);
    std::error_code ec;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::current_path(ec);
    if (!ec) fs::create_directories(folder, ec);
    if (ec) Fail(u"the file cannot be created");

    // Created exclusively under an unguessable name: a second writer of the
    // same file, or anything planted in the folder, never shares it.
    std::random_device seed;
    std::mt19937 gen(seed());
    // Both ends are included, so 0 to 61 covers the 62 characters of kNameChars and not its
    // terminating zero.
    std::uniform_int_distribution<int> pick(0, 61);
    const std::u16string base = PathToU16(folder / fs::path(PathFromU16(TempPrefix(path))));
    for (int attempt = 0; attempt < 100 && m_temp.empty(); ++attempt) {
        std::u16string name = base;
        for (std::size_t i = 0; i < kRandomLength; ++i) name.push_back(kNameChars[pick(gen)]);
        name += kTempSuffix;
        // A taken name leads to another attempt; any other failure would only repeat itself, so it
        // ends the loop.
        const auto created = m_out.CreateNew(name);
        if (created == OutputFile::CreateResult::Created)
            m_temp = std::move(name);
        else if (created == OutputFile::CreateResult::Failed)
            break;
    }
    if (m_temp.empty()) Fail(u"the file cannot be created");
}

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Write(std::string_view bytes) {
    if (!m_ok) return false;
    // With 60 KiB collected, a piece of 10 KiB first sends out the 60 and is then collected
    // itself. A piece of 64 KiB or more bypasses the emptied buffer, which keeps the bytes in
    // order.
    if (m_buffer.size() + bytes.size() > kBufferSize) {
        m_ok = WriteBuffer();
        if (m_ok && bytes.size() >= kBufferSize) {
            m_ok = m_out.Write(bytes);
            return m_ok;
        }
    }
    m_buffer.append(bytes);
    return m_ok;
}

bool AtomicFile::WriteBuffer() {
    const bool ok = m_out.Write(m_buffer);
    m_buffer.clear();
    return ok;
}

void AtomicFile::Commit() {
    if (m_temp.empty()) Fail(u"the file cannot be written");
    bool ok = m_ok && WriteBuffer() && m_out.Sync();
    // The call stands before "&& ok" so that it runs even after a failure; likewise the Close
    // below.
    ok = m_out.TakePermissionsOf(m_file) && ok;
    ok = m_out.Close() && ok;
    if (!ok) Fail(u"the file cannot be written");
    if (!RenameOver(m_temp, m_file)) Fail(u"the file cannot be replaced");
    // The temporary name no longer exists; clearing it leaves the destructor nothing to remove and
    // makes a second Commit throw.
    m_temp.clear();
}

void AtomicFile::Replace(std::u16string_view file, std::string_view bytes, Links links) {
    AtomicFile out(file, links);
    // The result can be ignored because Commit throws after a failed write.
    out.Write(bytes);
    out.Commit();
}

void AtomicFile::Fail(std::u16string_view why) {
    // Cleans up before throwing, since a constructor that throws never gets its destructor run.
    Abandon();
    throw Error(m_name + u": " + std::u16string(why));
}

void AtomicFile::Abandon() {
    if (m_out.IsOpen()) m_out.Close();
    if (!m_temp.empty()) RemoveFile(m_temp);
    m_temp.clear();
}

} // namespace velmora::platform
