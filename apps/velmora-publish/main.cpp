// velmora-publish: builds an update server folder from a release folder.
//
//   velmora-publish --release DIR --out DIR --program-id ID [--platform NAME]
//                   [--version VER] [--file-version PATH=VER]... [--pack PATH]...
//                   [--changelog PATH=FILE]... [--id PATH=PLIKID]...
//                   [--windows-paths] [--sign-key PRIVATE.pem]
//
// PATH is a file's path inside the release folder, with "/".

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Publish.h"
#include "base/Error.h"
#include "base/Utf.h"

namespace {

// Returns 2, the status for a bad command line, so that callers can return its result directly; a
// failure while publishing gives 1.
int Usage() {
    std::cerr << "usage: velmora-publish --release DIR --out DIR --program-id ID [--platform NAME]\n"
                 "       [--version VER] [--file-version PATH=VER]... [--pack PATH]...\n"
                 "       [--changelog PATH=FILE]... [--id PATH=PLIKID]... [--windows-paths]\n"
                 "       [--sign-key PRIVATE.pem]\n";
    return 2;
}

// Cuts at the first "=", so the value may contain more of them but the path may not: "a.dll=1=2"
// gives "a.dll" and "1=2". Without "=" it returns false, no later option matches, and main ends in
// Usage.
bool Split(const std::string& arg, std::string& left, std::string& right) {
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return false;
    left = arg.substr(0, eq);
    right = arg.substr(eq + 1);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    publish::Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i, so the loop's own step skips the value: for "--out" at 3, next takes
        // argument 4 and the loop goes on at 5. In the conditions below it stands after the name
        // test, so a value is consumed only for the matching option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw Error("missing value after " + a);
            return argv[++i];
        };
        std::string l, r;
        try {
            if (a == "--release")
                o.release = next();
            else if (a == "--out")
                o.out = next();
            else if (a == "--program-id")
                o.programID = Utf8ToUtf16(next());
            else if (a == "--platform")
                o.platform = Utf8ToUtf16(next());
            else if (a == "--version")
                o.version = Utf8ToUtf16(next());
            else if (a == "--file-version" && Split(next(), l, r))
                o.versions[l] = Utf8ToUtf16(r);
            else if (a == "--pack")
                o.packed.insert(next());
            else if (a == "--changelog" && Split(next(), l, r))
                o.changeLogs[l] = r;
            else if (a == "--id" && Split(next(), l, r))
                o.ids[l] = Utf8ToUtf16(r);
            else if (a == "--windows-paths")
                o.windowsPaths = true;
            else if (a == "--sign-key") {
                std::ifstream in(next(), std::ios::binary);
                std::ostringstream s;
                s << in.rdbuf();
                o.privateKeyPem = s.str();
                // A file that cannot be opened also gives an empty text, so this one check catches
                // both a missing and an empty key file.
                if (o.privateKeyPem.empty()) throw Error(std::string("cannot read the key"));
            } else
                return Usage();
        } catch (const std::exception& e) {
            std::cerr << "velmora-publish: " << e.what() << "\n";
            return 2;
        }
    }
    // Tested only after the whole command line is read, as the options may come in any order.
    if (o.release.empty() || o.out.empty() || o.programID.empty()) return Usage();
    try {
        const auto manifest = publish::Publish(o);
        // Only the manifest's path goes to standard output, so a script can capture it; the
        // warning below goes to the error stream and leaves the exit status at 0.
        std::cout << manifest.string() << "\n";
        if (o.privateKeyPem.empty()) std::cerr << "velmora-publish: warning: manifest not signed\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velmora-publish: " << e.what() << "\n";
        return 1;
    }
}
