/*
 * Passes the command line, without the program name, to UruchomUpdrax as UTF-16 and returns its
 * result as the exit code; only the conversion differs between Windows and elsewhere.
 */
#include <string>
#include <vector>

#include "base/Utf.h"
#include "finaliser/Updrax.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::u16string> parameters;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a(argv[i]);
        parameters.emplace_back(a.begin(), a.end());
    }
    return velmora::UruchomUpdrax(parameters);
}
#else
int main(int argc, char** argv) {
    std::vector<std::u16string> parameters;
    for (int i = 1; i < argc; ++i) parameters.push_back(velmora::Utf8ToUtf16(argv[i]));
    return velmora::UruchomUpdrax(parameters);
}
#endif
