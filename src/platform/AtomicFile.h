#pragma once

#include <string>
#include <string_view>

#include "platform/OutputFile.h"

// Replaces a user's file so that it is always either the old file or the
// complete new one: the new contents go to a temporary file created
// exclusively in the same folder (so the rename stays on one file system),
// are flushed to disk, get the old file's permissions (a new file is the
// owner's only) and are renamed over the old file. A write-protected file is
// left alone. Any failure leaves the old file whole and no temporary file
// behind. Missing folders are created.
//
// Every writer that replaces a user's file goes through here: the settings
// file, profile files, the registry file store.

namespace velmora::platform {

class AtomicFile {
public:
    // Starts replacing `file`. Throws velmora::Error naming the file when it
    // is write-protected or no temporary file can be made beside it.
    explicit AtomicFile(std::u16string_view file);
    // An uncommitted replacement is abandoned: the temporary file goes.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends to the new contents; false once a write has failed (Commit
    // then throws). Small pieces are collected and written together.
    bool Write(std::string_view bytes);
    // Puts the new contents in place. Throws velmora::Error naming the file
    // when they could not be written or put in place.
    void Commit();

    // The whole replacement in one call.
    static void Replace(std::u16string_view file, std::string_view bytes);

private:
    [[noreturn]] void Fail(std::u16string_view why);
    void Abandon();
    bool WriteBuffer();

    std::u16string m_file;
    std::u16string m_temp;
    OutputFile m_out;
    std::string m_buffer;
    bool m_ok = true;
};

} // namespace velmora::platform
