// A small program in two versions (STANDIN_VERSION) that plays Velmora in
// the end-to-end test of an update: it records each start, and when the
// test leaves it a task, it runs the update client against the test's
// server, arms the real Updrax that it carries, starts it at its exit and
// closes slowly, as a program still writing its settings would.
//
//   program LOG      appends "start VERSION DATA" to LOG (DATA: the first
//                    line of "dane.txt" beside the program)
//
// The task file LOG.task holds lines: the action (update, update-drop,
// rollback), the server's host, the port for FTP, the public key's PEM
// file, the milliseconds to linger after starting Updrax. update-drop
// deletes the data file's download before Updrax runs.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/Utf.h"
#include "platform/FileSystem.h"
#include "platform/net/Signature.h"
#include "update/TZuUpdate.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Log(const fs::path& log, const std::string& line) {
    std::ofstream(log, std::ios::app | std::ios::binary) << line << "\n";
}

int Run(const std::vector<std::u16string>& args) {
    if (args.empty()) return 2;
    const fs::path log = PathFromU16(args[0]);
    const std::u16string self = platform::ExecutablePath();
    const fs::path folder = PathFromU16(self).parent_path();
    std::string data = ReadAll(folder / "dane.txt");
    data = data.substr(0, data.find('\n'));
    const std::string selfDigest = platform::Sha256Hex(ReadAll(PathFromU16(self)));
    Log(log, std::string("start ") + STANDIN_VERSION + " " + data);

    const fs::path taskFile = log.string() + ".task";
    if (!fs::exists(taskFile)) return 0;
    std::ifstream task(taskFile);
    std::string action, host, port, keyFile, linger;
    std::getline(task, action);
    std::getline(task, host);
    std::getline(task, port);
    std::getline(task, keyFile);
    std::getline(task, linger);
    task.close();
    fs::remove(taskFile);

    TZuUpdate u;
    u.SetProgramID(u"01-999-00-Program");
    u.SetAdresWWW(Utf8ToUtf16(host));
    u.SetFtpPort(static_cast<unsigned>(std::stoul(port)));
    u.SetTimeOut(3000);
    u.SetKluczPubliczny(ReadAll(keyFile));
    u.SetParametryProgramu(args);
    // Registered without a version of its own: the version file has it.
    u.Pliki().Add({u"PROGRAM", u"", self});
    bool ready = false;
    if (action == "rollback") {
        ready = u.AktualizacjaBack_Wykonaj();
    } else if (u.SprawdzAktualizacje(false) == srOK && u.Aktualizuj() && FinalizatorGotowy()) {
        ready = true;
        if (action == "update-drop") {
            for (const auto& p : u.UpdPliki()) {
                if (p->PlikID == u"DANE") fs::remove(PathFromU16(p->PlikTmp));
            }
        }
    }
    if (!ready) {
        Log(log, "not prepared: " + Utf16ToUtf8(u.OstatniBlad()));
        return 1;
    }
    Log(log, "finaliser " + platform::Sha256Hex(ReadAll(PathFromU16(FinalizatorExe()))));
    UruchomFinalizatorPrzyWyjsciu();
    // Closing slowly: Updrax must not touch our files meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(linger)));
    const bool intact = platform::Sha256Hex(ReadAll(PathFromU16(self))) == selfDigest;
    Log(log, intact ? "closed intact" : "closed replaced");
    return 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a(argv[i]);
        args.emplace_back(a.begin(), a.end());
    }
    return Run(args);
}
#else
int main(int argc, char** argv) {
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(velmora::Utf8ToUtf16(argv[i]));
    return Run(args);
}
#endif
