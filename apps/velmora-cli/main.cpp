#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "common/base/Utf.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "profiles/VelmoraCli.h"
#include "profiles/sp_S3DOkno.h"

int main(int argc, char** argv) {
    using namespace velmora;
    std::vector<std::string> args(argv + 1, argv + argc);

    auto registry = platform::OpenUserRegistry();
    CliKontekst ctx;
    ctx.registry = registry.get();
    ctx.s3dPracuje = [] { return S3DPracuje(); };
    // Backups go beside the program, as the main window puts them.
    std::u16string exe = platform::ExecutablePath();
    const auto slash = exe.find_last_of(u"\\/");
    ctx.folderProgramu = slash == std::u16string::npos ? std::u16string() : exe.substr(0, slash + 1);
    ctx.teraz = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
#ifdef _WIN32
        localtime_s(&local, &now);
#else
        localtime_r(&now, &local);
#endif
        return local;
    };
    return VelmoraCli(args, std::cout, std::cerr, ctx);
}
