#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

// Builds the update server's folder for one program from a release folder:
// the files (zlib-packed where asked), their change logs, the manifest with
// versions, sizes and SHA-256 digests, and the manifest's detached signature.

namespace velmora::publish {

struct Options {
    std::filesystem::path release;                  // the files as they are installed
    std::filesystem::path out;                      // server root; "update/" is created below it
    std::u16string programID;                       // e.g. 01-063-00-Velmora
    std::u16string platform;                        // folder below "update/" ("" on Windows, e.g. linux-x86_64)
    std::u16string version;                         // version of every file without its own
    std::map<std::string, std::u16string> versions; // release-relative path ("/") -> version
    std::set<std::string> packed;                   // release-relative paths stored packed
    std::map<std::string, std::filesystem::path> changeLogs; // release-relative path -> change-log file
    std::map<std::string, std::u16string> ids;               // release-relative path -> PlikID (default: file name)
    bool windowsPaths = false;                               // PlikPath with "\" (Windows layout)
    std::string privateKeyPem;                               // signs the manifest when not empty
};

// Writes the server folder; returns the manifest's path. Raises
// velmora::Error on any failure.
std::filesystem::path Publish(const Options& options);

// The detached signature that the update client checks: ECDSA P-256 over
// SHA-256 of `bytes`, DER encoded. Raises velmora::Error for an unusable key.
std::string Sign(const std::string& privateKeyPem, const std::string& bytes);

// zlib stream (RFC 1950) of the bytes, best compression.
std::string Pack(const std::string& bytes);

} // namespace velmora::publish
