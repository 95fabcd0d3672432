#include "profiles/VelmoraCli.h"

#include "base/Error.h"
#include "base/Utf.h"
#include "profiles/TS3DProfile.h"
#include "profiles/VelmoraCliFff.h"

namespace velmora {

namespace {

constexpr const char* kUsage =
    "usage: velmora-cli list\n"
    "       velmora-cli backup [FILE]\n"
    "       velmora-cli save FILE.s3p\n"
    "       velmora-cli load FILE.s3p [--append] [--force]\n";

// The question the main window asks before it writes over a running
// Simplify3D's profiles.
constexpr const char16_t* kOstrzezenieS3D =
    u"W tle pracuje S3D! Nadpisze on profile podczas zamykania. Czy mimo to chcesz kontynuowa\u0107?";

int Usage(std::ostream& err, const std::string& problem) {
    err << "velmora-cli: " << problem << "\n" << kUsage << kUsageFff;
    return 2;
}

std::string Plural(int n) { return std::to_string(n) + (n == 1 ? " profile" : " profiles"); }

// A profile file must exist, be read whole and hold the "Velmora" element;
// otherwise loading would add nothing, or would turn the profiles behind a
// place where the file was cut short into empty ones (the reader tolerates
// both), and a replacing load would empty or cut Simplify3D's list.
void SprawdzPlikProfili(const std::u16string& plik) {
    TzuXML doc(false);
    if (!doc.LoadFromFile(plik, false)) throw Error(plik + u": the file cannot be read as a profile file");
    const TzuXMLNode* root = doc.MainNode().FindChild(u"Velmora");
    if (!root) throw Error(plik + u": not a profile file (no \"Velmora\" element)");
    bool whole = root->HasEndTag();
    for (int i = 0; whole && i < root->Count(); ++i) {
        const TzuXMLNode* child = root->NodeByIndex(i);
        whole = child->NodeType() != nByteData || child->ByteStream().Size() > 0;
    }
    if (!whole) throw Error(plik + u": the profile file is incomplete (cut short or damaged)");
}

int List(std::ostream& out, const CliKontekst& ctx) {
    TS3DProfile profile;
    profile.ImportujZRejestru(*ctx.registry);
    for (int i = 0; i < profile.Count(); ++i) out << i << '\t' << Utf16ToUtf8(profile[i]->Nazwa()) << '\n';
    return 0;
}

int Backup(const std::vector<std::string>& args, std::ostream& out, const CliKontekst& ctx) {
    std::u16string plik = args.size() > 1 ? Utf8ToUtf16(args[1]) : NazwaPlikuKopii(ctx.folderProgramu, ctx.teraz());
    ZrobKopieProfili(*ctx.registry, plik);
    out << "backup written to " << Utf16ToUtf8(plik) << '\n';
    return 0;
}

int Save(const std::vector<std::string>& args, std::ostream& out, const CliKontekst& ctx) {
    const std::u16string plik = Utf8ToUtf16(args[1]);
    TS3DProfile profile;
    profile.ImportujZRejestru(*ctx.registry);
    profile.ZapiszDoPliku(plik);
    out << Plural(profile.Count()) << " saved to " << args[1] << '\n';
    return 0;
}

int Load(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    std::string file;
    bool append = false, force = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--append")
            append = true;
        else if (args[i] == "--force")
            force = true;
        else if (file.empty() && !args[i].empty() && args[i][0] != '-')
            file = args[i];
        else
            return Usage(err, "unexpected argument '" + args[i] + "'");
    }
    if (file.empty()) return Usage(err, "load needs a profile file");
    if (!force && ctx.s3dPracuje && ctx.s3dPracuje()) {
        err << Utf16ToUtf8(kOstrzezenieS3D)
            << "\nvelmora-cli: Simplify3D is running; nothing written (--force writes anyway)\n";
        return 3;
    }

    // Everything is read before anything is written.
    const std::u16string plik = Utf8ToUtf16(file);
    SprawdzPlikProfili(plik);
    TS3DProfile profile;
    if (append) profile.ImportujZRejestru(*ctx.registry);
    const int przed = profile.Count();
    profile.CzytajZPliku(plik);
    if (!profile.EksportujDoRejestru(*ctx.registry)) {
        err << "velmora-cli: the registry key cannot be written\n";
        return 1;
    }
    out << Plural(profile.Count() - przed) << " loaded from " << file << ", " << Plural(profile.Count())
        << " in the registry\n";
    return 0;
}

} // namespace

int VelmoraCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    if (args.empty()) return Usage(err, "no command");
    const std::string& cmd = args[0];
    try {
        if (cmd == "list" && args.size() == 1) return List(out, ctx);
        if (cmd == "backup" && args.size() <= 2) return Backup(args, out, ctx);
        if (cmd == "save" && args.size() == 2) return Save(args, out, ctx);
        if (cmd == "load") return Load(args, out, err, ctx);
        if (cmd == "import-fff") return CliImportFff(args, out, err, ctx);
        if (cmd == "export-fff") return CliEksportFff(args, out, err, ctx);
        if (cmd == "sort") return CliSortuj(args, out, err, ctx);
        if (cmd == "-h" || cmd == "--help" || cmd == "help") {
            out << kUsage << kUsageFff;
            return 0;
        }
    } catch (const Error& e) {
        err << "velmora-cli: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        err << "velmora-cli: " << e.what() << '\n';
        return 1;
    }
    return Usage(err, "unknown command or wrong arguments: " + cmd);
}

} // namespace velmora
