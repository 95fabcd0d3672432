// A settings file of any content: read by the settings document, asked for
// sections as the windows do, written back through the replacing save, and
// the written file read and written once more.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "base/Utf.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "xml/TzuXML.h"

namespace {

const std::filesystem::path& Folder() {
    // Kept alive to the very end, for the removal at exit.
    static const std::filesystem::path* folder = [] {
        auto* p = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("velmora-fuzz-settings-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*p);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*folder, ec);
        });
        return p;
    }();
    return *folder;
}

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::filesystem::path file = Folder() / "Velmora.xml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string first;
    {
        TZuDataStorageXml_WspolnyXML doc;
        doc.SetNazwaPliku(PathToU16(file));
        doc.GetNode(u"MainForm", tzFormPoz).NodeValueStrDf(u"Width", u"");
        doc.GetNode(u"mainform", tzKomponenty);
        doc.GetGlobalNode();
        doc.Zapisz();
        first = ReadAll(file);
    }
    {
        TZuDataStorageXml_WspolnyXML doc;
        doc.SetNazwaPliku(PathToU16(file));
        doc.GetNode(u"MainForm", tzFormPoz);
        doc.GetNode(u"MainForm", tzKomponenty);
        doc.GetGlobalNode();
        doc.Zapisz();
        if (ReadAll(file).empty() && !first.empty()) {
            std::abort(); // a save that lost the file
        }
    }
    return 0;
}
