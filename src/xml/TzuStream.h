#pragma once

// Byte streams of the XML library.
//
// The documents read from and write to a TzuStream: a seekable sequence of
// bytes with a current position, the shape of the class library's streams
// that the file formats were designed around. Two implementations cover
// every use:
//   - TzuMemoryStream: bytes in memory (a std::string), growable; also the
//     byte stream that every XML node carries.
//   - TzuFileStream: a file opened for reading or created for writing.
// Errors (a file that cannot be opened, a failed write) throw velmora::Error;
// reading past the end is not an error, Read() just returns fewer bytes.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace velmora {

class TzuStream {
public:
    virtual ~TzuStream() = default;

    // Reads up to count bytes at the position and moves past them; returns the
    // number of bytes read (0 at the end).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes count bytes at the position (overwriting or extending) and moves
    // past them. Throws velmora::Error when the bytes cannot be written.
    virtual void Write(const void* buffer, std::size_t count) = 0;
    virtual std::int64_t Size() const = 0;
    virtual std::int64_t Position() const = 0;
    // Positions beyond the end are allowed; a later write fills the gap with
    // zero bytes (memory) or as the file system does.
    virtual void SetPosition(std::int64_t position) = 0;

    void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
    // All bytes from the position to the end (the position moves to the end).
    std::string ReadRest();
};

class TzuMemoryStream final : public TzuStream {
public:
    TzuMemoryStream() = default;
    explicit TzuMemoryStream(std::string bytes) : m_data(std::move(bytes)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    using TzuStream::Write;
    std::int64_t Size() const override { return static_cast<std::int64_t>(m_data.size()); }
    std::int64_t Position() const override { return static_cast<std::int64_t>(m_pos); }
    void SetPosition(std::int64_t position) override;

    // The whole content, independent of the position.
    const std::string& Data() const noexcept { return m_data; }
    // Replaces the content; the position goes to 0.
    void Assign(std::string_view bytes);
    void Assign(std::string&& bytes);
    // Empties the stream; the position goes to 0.
    void Clear() noexcept;
    // Cuts or zero-extends the content; the position stays (clamped to the size).
    void SetSize(std::size_t size);
    bool Empty() const noexcept { return m_data.empty(); }
    // Hands the content over (the stream is left empty).
    std::string Release() noexcept;

private:
    std::string m_data;
    std::size_t m_pos = 0;
};

class TzuFileStream final : public TzuStream {
public:
    enum class Mode {
        OpenRead, // an existing file, read only; others may still read and write it
        Create,   // created or truncated, write only
    };

    // FileName is UTF-16; throws velmora::Error when the file cannot be opened.
    TzuFileStream(std::u16string_view fileName, Mode mode);
    ~TzuFileStream() override;

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    using TzuStream::Write;
    std::int64_t Size() const override;
    std::int64_t Position() const override;
    void SetPosition(std::int64_t position) override;

    // Writes out what is buffered; throws velmora::Error on failure. The
    // destructor flushes too but cannot report.
    void Flush();

private:
    std::u16string m_fileName;
    Mode m_mode;
    mutable std::fstream m_file;
};

} // namespace velmora
