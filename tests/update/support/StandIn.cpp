// A stand-in for the finaliser in the tests: records its parameters in the
// file named by VELMORA_STANDIN_LOG and, when VELMORA_STANDIN_EXECUTE is 1,
// carries out the command list named by its first parameter, as the
// finaliser does.

#include <cstdlib>
#include <fstream>

#include "base/Utf.h"
#include "update/Updrax_Data.h"

int main(int argc, char** argv) {
    const char* log = std::getenv("VELMORA_STANDIN_LOG");
    if (log && *log) {
        std::ofstream out(log, std::ios::app);
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    }
    const char* execute = std::getenv("VELMORA_STANDIN_EXECUTE");
    if (execute && std::string(execute) == "1" && argc > 1) {
        velmora::TUpdrax_Data data;
        data.CzytajZPliku(velmora::Utf8ToUtf16(argv[1]));
        data.Execute();
    }
    if (log && *log) std::ofstream(std::string(log) + ".done") << "done\n";
    return 0;
}
