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
// The temporary file is named after the file it replaces (".NAME.XXXXXXXX.tmp"
// with eight random letters or digits), so that the next writer of the same
// file can tell what a killed writer left behind.
//
// Every writer that replaces a user's file goes through here: the settings
// file, profile files, the registry file store.

namespace velmora::platform {

class AtomicFile {
public:
    // What happens when the file's name is a symbolic link: by default the
    // link itself is replaced by the new file; with Follow the file it leads
    // to is replaced (in its own folder, keeping its permissions) and the
    // link stays.
    enum class Links { Replace, Follow };

    // Starts replacing `file`. Throws velmora::Error naming the file when it
    // is write-protected or no temporary file can be made beside it.
    explicit AtomicFile(std::u16string_view file, Links links = Links::Replace);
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
    static void Replace(std::u16string_view file, std::string_view bytes, Links links = Links::Replace);

    // The file that a replacement with Links::Follow writes: `file` with
    // every symbolic link at its end followed (a dangling link gives the
    // missing file it names).
    static std::u16string FollowLinks(std::u16string_view file);

    // Removes the temporary files that writers of `file` (the name as
    // replaced, links already followed) left beside it when they were
    // killed. Only for a caller that knows no other writer of the file is at
    // work (it holds the file's lock).
    static void RemoveStaleTemporaries(std::u16string_view file);

private:
    [[noreturn]] void Fail(std::u16string_view why);
    void Abandon();
    bool WriteBuffer();

    std::u16string m_name; // as given, for the error texts
    std::u16string m_file; // the file replaced
    std::u16string m_temp;
    OutputFile m_out;
    std::string m_buffer;
    bool m_ok = true;
};

} // namespace velmora::platform
