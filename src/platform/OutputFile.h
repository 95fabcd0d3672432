#pragma once

#include <string>
#include <string_view>

// A file written through the system's own calls, without a buffer of its
// own: what Write accepted has reached the system. The one place where raw
// writes, their retries and the flush to disk are spelled out.
//
// Implemented in posix/OutputFile.cpp and win32/OutputFile.cpp.

namespace velmora::platform {

class OutputFile {
public:
    enum class CreateResult { Created, NameTaken, Failed };

    OutputFile() = default;
    // Closes a file still open, without reporting.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `path` as a new file. An existing file or link of that name is
    // never opened, followed or truncated: NameTaken. Away from Windows the
    // file is the owner's only, and the owner may run it when `program`
    // (whatever the umask).
    CreateResult CreateNew(std::u16string_view path, bool program = false);
    // Opens for writing a file that was just created empty (by
    // CreateUniqueTempFile) without following a link that may have taken
    // its place, and without truncating it. False unless it is still an
    // empty file.
    bool OpenEmpty(std::u16string_view path);

    bool IsOpen() const { return m_fd >= 0; }
    // Writes all of `bytes`. False when the system refused part of them.
    bool Write(std::string_view bytes);
    // Gives the file the permission bits of the existing file `model`
    // (nothing to do when there is none; Windows keeps no such bits).
    bool TakePermissionsOf(std::u16string_view model);
    // Brings the written data to the disk.
    bool Sync();
    // False when closing reported a failure of earlier writes.
    bool Close();

private:
    int m_fd = -1;
};

} // namespace velmora::platform
