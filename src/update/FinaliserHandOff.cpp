#include "update/FinaliserHandOff.h"

#include <mutex>

#include "base/Error.h"
#include "base/Utf.h"
#include "common/TPF_WersjaPliku.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "platform/Process.h"

namespace velmora {

namespace {

struct StanFinalizatora {
    std::mutex lock;
    bool gotowy = false;
    std::u16string exe;
    std::u16string cmd;
    std::vector<std::u16string> parametry;
};

// Never destroyed: the start at exit runs from a static destructor, which
// may come after the destruction of other function-local statics.
StanFinalizatora& Stan() {
    static StanFinalizatora* stan = new StanFinalizatora;
    return *stan;
}

// Unit finalisation: starts the finaliser once the program ends.
struct UruchomPrzyWyjsciu {
    ~UruchomPrzyWyjsciu() { UruchomFinalizatorPrzyWyjsciu(); }
} g_uruchomPrzyWyjsciu;

// Creates `path` only when nothing of that name exists, and writes the
// bytes. False when the name is taken (by a file, a folder, a link, dangling
// or not); other failures raise.
bool ZapiszNowyPlik(const std::u16string& path, std::string_view bytes, bool program) {
    platform::OutputFile file;
    switch (file.CreateNew(path, program)) {
    case platform::OutputFile::CreateResult::Created:
        break;
    case platform::OutputFile::CreateResult::NameTaken:
        return false;
    case platform::OutputFile::CreateResult::Failed:
        // Windows refuses a folder's name as "access denied".
        if (platform::FolderExists(path)) return false;
        throw Error(u"Nie można utworzyć pliku " + path);
    }
    const bool ok = file.Write(bytes);
    if (!file.Close() || !ok) throw Error(u"Nie można zapisać pliku " + path);
    return true;
}

} // namespace

void UstawParametryProgramu(std::vector<std::u16string> parametry) {
    std::lock_guard<std::mutex> g(Stan().lock);
    Stan().parametry = std::move(parametry);
}

std::vector<std::u16string> ParametryProgramu() {
    std::lock_guard<std::mutex> g(Stan().lock);
    return Stan().parametry;
}

bool FinalizatorGotowy() {
    std::lock_guard<std::mutex> g(Stan().lock);
    return Stan().gotowy;
}

std::u16string FinalizatorExe() {
    std::lock_guard<std::mutex> g(Stan().lock);
    return Stan().exe;
}

std::u16string FinalizatorCMD() {
    std::lock_guard<std::mutex> g(Stan().lock);
    return Stan().cmd;
}

void UruchomFinalizatorPrzyWyjsciu() {
    std::u16string exe, cmd;
    {
        std::lock_guard<std::mutex> g(Stan().lock);
        if (!Stan().gotowy) return;
        exe = Stan().exe;
        cmd = Stan().cmd;
        Stan().gotowy = false;
        Stan().exe.clear();
        Stan().cmd.clear();
    }
    // As our own child, so that the finaliser can wait for our end.
    platform::StartChildProcess(exe, cmd);
}

void UzbrojFinalizator(std::u16string exe, std::u16string cmd) {
    std::lock_guard<std::mutex> g(Stan().lock);
    Stan().exe = std::move(exe);
    Stan().cmd = std::move(cmd);
    Stan().gotowy = true;
}

void RozbrojFinalizator() {
    std::lock_guard<std::mutex> g(Stan().lock);
    Stan().gotowy = false;
}

std::u16string ZapiszDoTempN(std::u16string_view ext, std::string_view bytes, bool program) {
    const std::u16string folder = FolderTemp();
    // The first n whose name is free in every sense: a name that anything
    // holds (a folder, a dangling link, another user's file) is skipped like
    // a file of ours, never retried.
    std::u16string dir = folder;
    DodajBackslash(dir);
    for (int n = 0; n < 100000; ++n) {
        const std::u16string name = dir + u"Temp" + AsciiToU16(std::to_string(n)) + std::u16string(ext);
        if (platform::FileExists(name) || platform::FolderExists(name)) continue;
        if (ZapiszNowyPlik(name, bytes, program)) return name;
    }
    throw Error(u"Nie można utworzyć pliku tymczasowego w " + folder);
}

} // namespace velmora
