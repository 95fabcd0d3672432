#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "base/Utf.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "profiles/VelmoraCli.h"
#include "profiles/sp_S3DOkno.h"

namespace {

int Run(const std::vector<std::string>& args) {
    using namespace velmora;

    CliKontekst ctx;
    ctx.wybor = platform::ChooseUserRegistry();
    auto registry = platform::OpenRegistry(ctx.wybor);
    ctx.registry = registry.get();
    ctx.s3dPracuje = [] { return S3DPracuje(); };
    // Backups go beside the program, as the main window puts them.
    std::u16string exe = platform::ExecutablePath();
    const auto slash = exe.find_last_of(u"\\/");
    ctx.folderProgramu = slash == std::u16string::npos ? std::u16string() : exe.substr(0, slash + 1);
    ctx.teraz = [] { return platform::LocalTime(std::time(nullptr)); };
    return VelmoraCli(args, std::cout, std::cerr, ctx);
}

} // namespace

// The command logic takes its arguments as UTF-8. On Windows they come in
// as UTF-16, so that file names outside the ANSI code page survive.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg(argv[i]);
        args.push_back(velmora::Utf16ToUtf8(std::u16string(arg.begin(), arg.end())));
    }
    return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
