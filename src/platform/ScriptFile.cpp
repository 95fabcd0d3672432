/*
 * Creates a file that is either written whole or removed again.
 */
#include "platform/ScriptFile.h"

#include "platform/FileSystem.h"
#include "platform/OutputFile.h"

namespace velmora::platform {

bool CreateScriptFile(std::u16string_view path, std::string_view bytes) {
    OutputFile file;
    if (file.CreateNew(path, true) != OutputFile::CreateResult::Created) return false;
    bool ok = file.Write(bytes);
    // Close stands first so that it runs even after a failed Write, before RemoveFile.
    ok = file.Close() && ok;
    if (!ok) RemoveFile(path);
    return ok;
}

} // namespace velmora::platform
