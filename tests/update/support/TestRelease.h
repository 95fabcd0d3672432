#pragma once

#include <filesystem>
#include <string>

#include "Publish.h"
#include "update/TZuUpdate.h"

namespace velmora::test {

// The release the client's and the update windows' tests publish for
// `client`: every file at 1.0.0.3, the program "Velmora" at 1.5.0.0, packed,
// with its change log; signed with `privateKey`.
inline publish::Options TestReleaseOptions(const std::filesystem::path& release, const std::filesystem::path& out,
                                           const TZuUpdate& client, const std::filesystem::path& changeLog,
                                           const std::string& privateKey) {
    publish::Options o;
    o.release = release;
    o.out = out;
    o.programID = client.ProgramID();
    o.platform = client.FolderPlatformy();
    if (!o.platform.empty() && o.platform.back() == u'/') o.platform.pop_back();
    o.version = u"1.0.0.3";
    o.versions["Velmora"] = u"1.5.0.0";
    o.packed.insert("Velmora");
    o.changeLogs["Velmora"] = changeLog;
    o.privateKeyPem = privateKey;
#ifdef _WIN32
    o.windowsPaths = true;
#endif
    return o;
}

} // namespace velmora::test
