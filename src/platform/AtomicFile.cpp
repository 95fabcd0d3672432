#include "platform/AtomicFile.h"

#include <filesystem>
#include <system_error>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/FileSystem.h"

namespace velmora::platform {

namespace {

// Pieces up to this size are collected before they are written.
constexpr std::size_t kBufferSize = 64 * 1024;

} // namespace

AtomicFile::AtomicFile(std::u16string_view file) : m_file(file) {
    namespace fs = std::filesystem;
    // A write-protected file cannot be rewritten in place, so the rename
    // must not replace it either.
    if (const auto attributes = ReadAttributes(m_file); attributes && (*attributes & kAttrReadOnly) != 0)
        Fail(u"the file is write-protected");
    const fs::path path = PathFromU16(m_file);
    std::error_code ec;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::current_path(ec);
    if (!ec) fs::create_directories(folder, ec);
    m_temp = ec ? std::u16string() : CreateUniqueTempFile(PathToU16(folder), u"Vel");
    if (m_temp.empty()) Fail(u"the file cannot be created");
    if (!m_out.OpenEmpty(m_temp)) Fail(u"the file cannot be created");
}

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Write(std::string_view bytes) {
    if (!m_ok) return false;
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
    ok = m_out.TakePermissionsOf(m_file) && ok;
    ok = m_out.Close() && ok;
    if (!ok) Fail(u"the file cannot be written");
    if (!RenameOver(m_temp, m_file)) Fail(u"the file cannot be replaced");
    m_temp.clear();
}

void AtomicFile::Replace(std::u16string_view file, std::string_view bytes) {
    AtomicFile out(file);
    out.Write(bytes);
    out.Commit();
}

void AtomicFile::Fail(std::u16string_view why) {
    Abandon();
    throw Error(m_file + u": " + std::u16string(why));
}

void AtomicFile::Abandon() {
    if (m_out.IsOpen()) m_out.Close();
    if (!m_temp.empty()) RemoveFile(m_temp);
    m_temp.clear();
}

} // namespace velmora::platform
