/*
 * Walks the release folder, writes each file's stored form below the program's folder and records
 * it in a manifest, which is saved after the last file and then signed if there is a key. Publish
 * drives the work: Pack makes the compressed form, and Sign gets the manifest's bytes. A failure
 * part-way raises an exception and leaves the files already written in place.
 */
#include "Publish.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <zlib.h>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/net/Signature.h"
#include "platform/net/Signing.h"
#include "update/TDaneUpdate.h"

namespace velmora::publish {
namespace fs = std::filesystem;
namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw Error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Error("cannot write " + p.string());
}

} // namespace

std::string Pack(const std::string& bytes) {
    // compressBound gives the worst-case length, so the buffer is large enough even for data that
    // does not shrink; compress2 then sets size to the real length, to which the string is cut.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw Error(std::string("zlib compression failed"));
    }
    out.resize(size);
    return out;
}

std::string Sign(const std::string& privateKeyPem, const std::string& bytes) {
    std::optional<std::string> sig = platform::SignEcdsaP256Sha256(privateKeyPem, bytes);
    if (!sig) throw Error(std::string("unusable private key or signing failed"));
    return *sig;
}

fs::path Publish(const Options& o) {
    if (o.programID.empty()) throw Error(std::string("no program ID"));
    if (!fs::is_directory(o.release)) throw Error("no release folder " + o.release.string());
    fs::path base = o.out / "update";
    if (!o.platform.empty()) base /= PathFromU16(o.platform);
    const fs::path filesDir = base / PathFromU16(o.programID);

    std::vector<std::string> rels;
    for (const auto& e : fs::recursive_directory_iterator(o.release)) {
        // The generic form uses "/" on every platform, so these paths match the keys of versions,
        // packed, changeLogs and ids.
        if (e.is_regular_file()) rels.push_back(fs::relative(e.path(), o.release).generic_string());
    }
    // Directory iteration has no defined order; sorting gives the manifest the same order for the
    // same set of files.
    std::sort(rels.begin(), rels.end());

    TDaneUpdate manifest;
    manifest.Info.ProgramID = o.programID;
    for (const std::string& rel : rels) {
        const std::string bytes = ReadAll(o.release / rel);
        TPlikUpdate& item = manifest.Pliki.Add();
        const auto id = o.ids.find(rel);
        item.PlikID = id != o.ids.end() ? id->second : Utf8ToUtf16(fs::path(rel).filename().string());
        const auto ver = o.versions.find(rel);
        item.Wersja = ver != o.versions.end() ? ver->second : o.version;
        item.Adres = Utf8ToUtf16(rel);
        item.Pack = o.packed.count(rel) > 0;
        std::string plikPath = rel;
        if (o.windowsPaths) std::replace(plikPath.begin(), plikPath.end(), '/', '\\');
        item.PlikPath = Utf8ToUtf16(plikPath);
        const std::string stored = item.Pack ? Pack(bytes) : bytes;
        // A packed "bin/a.dll" is stored as "bin/a.dll.pack", while its Adres stays "bin/a.dll".
        WriteAll(filesDir / (item.Pack ? rel + ".pack" : rel), stored);
        // This is the size of the stored form, packed or not, capped to fit 32 bits: 3000000000
        // bytes are recorded as 2147483647.
        item.DwnlSize = static_cast<std::int32_t>(std::min<std::size_t>(stored.size(), INT32_MAX));
        // The client stops inflating a pack that grows past this.
        if (item.Pack) item.RozpSize = static_cast<std::int64_t>(bytes.size());
        const auto log = o.changeLogs.find(rel);
        if (log != o.changeLogs.end()) {
            const std::string name = log->second.filename().string();
            WriteAll(filesDir / name, ReadAll(log->second));
            item.ChangeLog = Utf8ToUtf16(name);
        }
        // The digest covers the unpacked bytes, so it does not depend on whether the file is
        // stored packed.
        item.SHA256 = AsciiToU16(platform::Sha256Hex(bytes));
    }

    const fs::path manifestPath = base / (Utf16ToUtf8(o.programID) + ".upd");
    fs::create_directories(base);
    manifest.ZapiszDoPliku(PathToU16(manifestPath), false);
    if (!o.privateKeyPem.empty()) {
        // The manifest is read back from disk so that the signature covers exactly the bytes that
        // were saved.
        WriteAll(fs::path(manifestPath.string() + ".sig"), Sign(o.privateKeyPem, ReadAll(manifestPath)));
    }
    return manifestPath;
}

} // namespace velmora::publish
