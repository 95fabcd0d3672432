/*
 * Implements byte streams over a memory string and over a file, behind one interface with a
 * current position that reads and writes advance. ReadRest() relies only on that interface. The
 * memory stream keeps its own index, which may lie past the end until a write fills the gap. The
 * file stream either reads or writes, leaves the position to std::fstream, and turns failures to
 * open, read, write, seek and flush into Error.
 */
#include "xml/TzuStream.h"

#include <algorithm>
#include <cstring>

#include "base/Error.h"
#include "base/Utf.h"

namespace velmora {

std::string TzuStream::ReadRest() {
    std::int64_t size = Size();
    std::int64_t pos = Position();
    std::string out;
    if (size > pos) {
        out.resize(static_cast<std::size_t>(size - pos));
        // Shrinks the text to the bytes actually delivered, since Read() may return fewer than
        // asked for.
        out.resize(Read(out.data(), out.size()));
    }
    // A stream that does not know its size reads on until its end.
    char chunk[4096];
    for (std::size_t n; (n = Read(chunk, sizeof chunk)) > 0;) out.append(chunk, n);
    return out;
}

std::size_t TzuMemoryStream::Read(void* buffer, std::size_t count) {
    // Also keeps the unsigned subtraction below from wrapping when the position lies past the end.
    if (m_pos >= m_data.size()) return 0;
    std::size_t n = std::min(count, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return n;
}

void TzuMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return;
    if (m_pos == m_data.size()) {
        m_data.append(static_cast<const char*>(buffer), count);
    } else {
        // With 10 bytes, position 8 and count 5, the data grows to 13 and bytes 8 and 9 are
        // overwritten; from position 12 it grows to 17 and bytes 10 and 11 stay zero.
        if (m_pos + count > m_data.size()) m_data.resize(m_pos + count);
        std::memcpy(m_data.data() + m_pos, buffer, count);
    }
    m_pos += count;
}

void TzuMemoryStream::SetPosition(std::int64_t position) {
    // A later write fills a gap after the end with zeros.
    m_pos = position < 0 ? 0 : static_cast<std::size_t>(position);
}

void TzuMemoryStream::Assign(std::string_view bytes) {
    m_data.assign(bytes);
    m_pos = 0;
}

void TzuMemoryStream::Assign(std::string&& bytes) {
    m_data = std::move(bytes);
    m_pos = 0;
}

void TzuMemoryStream::Clear() noexcept {
    m_data.clear();
    m_pos = 0;
}

void TzuMemoryStream::SetSize(std::size_t size) {
    m_data.resize(size);
    m_pos = std::min(m_pos, m_data.size());
}

std::string TzuMemoryStream::Release() noexcept {
    std::string out = std::move(m_data);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    m_data.clear();
    m_pos = 0;
    return out;
}

TzuFileStream::TzuFileStream(std::u16string_view fileName, Mode mode) : m_fileName(fileName), m_mode(mode) {
    auto flags = std::ios::binary | (mode == Mode::OpenRead ? std::ios::in : (std::ios::out | std::ios::trunc));
    m_file.open(PathFromU16(fileName), flags);
    if (!m_file.is_open()) {
        throw Error((mode == Mode::OpenRead ? u"Nie można otworzyć pliku \"" : u"Nie można utworzyć pliku \"") +
                    m_fileName + u"\".");
    }
}

TzuFileStream::~TzuFileStream() = default;

std::size_t TzuFileStream::Read(void* buffer, std::size_t count) {
    if (m_mode != Mode::OpenRead || count == 0) return 0;
    m_file.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
    auto n = static_cast<std::size_t>(m_file.gcount());
    // A read that hits the end sets failbit along with eofbit; without the clear, a normal short
    // read would throw below and later seeks would fail.
    if (m_file.eof()) m_file.clear();
    if (m_file.fail()) throw Error(u"Błąd odczytu pliku \"" + m_fileName + u"\".");
    return n;
}

void TzuFileStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return;
    if (m_mode != Mode::Create) throw Error(u"Błąd zapisu do pliku \"" + m_fileName + u"\".");
    m_file.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(count));
    if (!m_file) throw Error(u"Błąd zapisu do pliku \"" + m_fileName + u"\".");
}

std::int64_t TzuFileStream::Size() const {
    if (m_mode == Mode::OpenRead) {
        auto pos = m_file.tellg();
        // The end position serves as the size, and the seek back restores the caller's position;
        // m_file is mutable for this.
        m_file.seekg(0, std::ios::end);
        auto end = m_file.tellg();
        m_file.seekg(pos);
        return static_cast<std::int64_t>(end);
    }
    auto pos = m_file.tellp();
    m_file.seekp(0, std::ios::end);
    auto end = m_file.tellp();
    m_file.seekp(pos);
    return static_cast<std::int64_t>(end);
}

std::int64_t TzuFileStream::Position() const {
    return static_cast<std::int64_t>(m_mode == Mode::OpenRead ? m_file.tellg() : m_file.tellp());
}

void TzuFileStream::SetPosition(std::int64_t position) {
    if (m_mode == Mode::OpenRead) {
        m_file.seekg(position);
    } else {
        m_file.seekp(position);
    }
    if (!m_file) {
        // The error state is cleared before throwing, so the stream remains usable after a
        // rejected position.
        m_file.clear();
        throw Error(u"Błąd pozycjonowania w pliku \"" + m_fileName + u"\".");
    }
}

void TzuFileStream::Flush() {
    m_file.flush();
    if (!m_file) throw Error(u"Błąd zapisu do pliku \"" + m_fileName + u"\".");
}

} // namespace velmora
