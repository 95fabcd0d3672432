/*
 * Prepares input for benchmarks: picks profile files, builds numbered texts from them and writes
 * the texts with a matching list of names into one of two kinds of store. Texts and Names must be
 * called with the same count, since entry i of one belongs to entry i of the other. Both writers
 * put the lists under the same key and value names.
 */
#include "BenchProfiles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/Utf.h"
#include "platform/RegFileStore.h"
#ifndef _WIN32
#include "platform/S3DSettingsStore.h"
#endif
#include "profiles/TRegistryHelper.h"
#include "profiles/TS3DProfile.h"

namespace velmora::bench {

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

std::vector<fs::path> BenchProfiles::CorpusFiles() {
    // A variable that is set but empty counts as unset, and the compiled-in folder is used.
    const char* env = std::getenv("VELMORA_CORPUS");
    const fs::path corpus = fs::path(env && *env ? env : VELMORA_CORPUS_DIR) / "profiles";
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a missing folder yields false instead of an exception, and the list
    // stays empty.
    if (fs::is_directory(corpus, ec))
        for (const auto& e : fs::directory_iterator(corpus))
            if (e.is_regular_file()) files.push_back(e.path());
    // Directory order is unspecified; Texts picks files by index, so sorting keeps its output the
    // same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

fs::path BenchProfiles::SampleProfile() { return fs::path(VELMORA_TEST_DATA_DIR) / "xml" / "profile.fff"; }

std::vector<std::u16string> BenchProfiles::Texts(const std::vector<fs::path>& files, int count) {
    // An empty list would make the modulo below divide by zero.
    if (files.empty()) throw std::invalid_argument("no profile files");
    std::vector<std::u16string> texts;
    for (int i = 0; i < count; ++i) {
        std::u16string text = Utf8ToUtf16(ReadAll(files[static_cast<std::size_t>(i) % files.size()]));
        const auto at = text.find(u"name=\"");
        // The searched string is 6 characters long, so the number lands just inside the quote.
        // With 3 files, text 4 comes from files[1], and name="Foo" becomes name="4 Foo". A text
        // without the attribute stays as it is.
        if (at != std::u16string::npos) text.insert(at + 6, AsciiToU16(std::to_string(i) + " "));
        texts.push_back(std::move(text));
    }
    return texts;
}

std::vector<std::u16string> BenchProfiles::Names(int count) {
    std::vector<std::u16string> names;
    for (int i = 0; i < count; ++i) names.push_back(AsciiToU16(std::to_string(i)));
    return names;
}

void BenchProfiles::WriteRegStore(const fs::path& file, const std::vector<std::u16string>& texts,
                                  const std::vector<std::u16string>& names) {
    platform::RegFileStore store(file);
    auto key = store.CreateKey(kKluczS3D);
    TRegistryHelper helper(*key);
    helper.WriteMultiString(kWartoscProfile, texts);
    helper.WriteMultiString(kWartoscNazwy, names);
}

#ifndef _WIN32
void BenchProfiles::WriteS3DSettings(const fs::path& file, const std::vector<std::u16string>& texts,
                                     const std::vector<std::u16string>& names) {
    // The temporary stream truncates the file and closes it at the end of this statement, so the
    // settings are on disk before the store opens the same path.
    std::ofstream(file) << "[MainWindow]\ngeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3)\n"
                           "recentFiles=/home/u/a.stl, /home/u/b.stl\n\n[FFFWindow]\nlastTab=3\n";
    platform::S3DSettingsStore settings(file);
    if (!settings.WriteStringLists(kKluczS3D,
                                   {{std::u16string(kWartoscProfile), texts}, {std::u16string(kWartoscNazwy), names}}))
        throw std::runtime_error("cannot write " + file.string());
}
#endif

} // namespace velmora::bench
