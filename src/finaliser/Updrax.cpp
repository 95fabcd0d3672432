#include "finaliser/Updrax.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "common/TPF_WersjaPliku.h"
#include "finaliser/OknoUpdrax.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ScriptFile.h"
#include "platform/Shell.h"
#include "update/Updrax_Data.h"
#include "xml/TzuXMLText.h"

namespace velmora {

namespace {

#ifdef _WIN32
constexpr std::u16string_view kRozszerzenieSkryptu = u".cmd";
#else
constexpr std::u16string_view kRozszerzenieSkryptu = u".sh";
#endif

// How long Updrax waits for the program that started it to end, after the
// fixed pause, before it touches any file.
constexpr int kCzekajNaRodzicaMs = 30000;

void Czekaj(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::u16string Dziesietnie(long long n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

std::u16string KluczSciezki(std::u16string_view path) {
#ifdef _WIN32
    return UpperName(path);
#else
    return std::u16string(path);
#endif
}

#ifdef _WIN32
std::u16string FolderPliku(std::u16string_view path) {
    const std::size_t cut = path.find_last_of(u"/\\");
    return cut == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, cut + 1));
}

std::u16string NazwaPliku(std::u16string_view path) {
    const std::size_t cut = path.find_last_of(u"/\\");
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}
#endif

// Writes the self-removal script under the first free name and starts it.
// A name another process takes in between is skipped.
void UsunSiebie(const std::u16string& s, TOknoUpdrax& okno) {
    for (int proba = 0; proba < 1000; ++proba) {
        const std::u16string cmd = NazwaPlikuCMD(s, kRozszerzenieSkryptu);
#ifdef _WIN32
        // The batch file is read in the ANSI code page; a path that it
        // cannot spell is given in its short form.
        bool dokladnie = true;
        platform::AnsiText(s + cmd, 0, dokladnie);
        std::u16string sWsad = s, cmdWsad = cmd;
        if (!dokladnie) {
            sWsad = platform::ShortPathName(s);
            cmdWsad = FolderPliku(sWsad) + NazwaPliku(cmd);
        }
        const std::string tekst = TekstBatch(LinieBatch(sWsad, cmdWsad), 0);
#else
        const std::string tekst(SkryptUsuwania());
#endif
        if (!platform::CreateScriptFile(cmd, tekst)) {
            if (platform::FileExists(cmd)) continue;
            return; // the folder cannot take it: Updrax stays
        }
        okno.UstawTekst(u"Proszę czekać...");
#ifdef _WIN32
        platform::ShellExecuteVerb(u"open", cmd, u"", u"", platform::kShowHidden);
#else
        platform::ShellExecuteVerb(u"open", cmd, CytujParametr(s), u"", platform::kShowHidden);
#endif
        return;
    }
}

// TUpdateThread.Execute.
void Pracuj(const std::u16string& plikCMD, TOknoUpdrax& okno, platform::ParentProcess& rodzic) {
    try {
        TUpdrax_Data data;
        data.CzytajZPliku(plikCMD);
        okno.UstawTekst(data.Aktualizacja() ? u"Aktualizacja programu..." : u"Cofanie ostatniej aktualizacji...");
        okno.UstawKierunek(data.Aktualizacja());
        Czekaj(2000);
        // The pause alone does not make sure the program has ended: a slow
        // one may still be writing its settings. Its files are touched only
        // once it is gone (or the wait has run out).
        rodzic.WaitForEnd(kCzekajNaRodzicaMs);
        if (BrakujacePliki(data).empty()) {
            data.Execute();
        } else {
            // A file to put in place is missing: changing nothing keeps the
            // installed program whole (and the rollback record valid); the
            // old program is started again.
            for (int i = 0; i < data.Count(); ++i) {
                if (auto* start = dynamic_cast<TItem_ShellExecute*>(&data[i])) start->Execute();
            }
        }
        const std::u16string s = platform::ExecutablePath();
        if (!s.empty()) UsunSiebie(s, okno);
        Czekaj(1000);
    } catch (...) {
        // The end message is posted all the same.
    }
    okno.Zakoncz();
}

} // namespace

std::u16string NazwaPlikuCMD(std::u16string_view sciezkaUpdrax, std::u16string_view rozszerzenie) {
    std::u16string base(sciezkaUpdrax);
    const std::size_t kropka = base.find_last_of(u'.');
    const std::size_t separator = base.find_last_of(u"/\\");
    if (kropka != std::u16string::npos && (separator == std::u16string::npos || kropka > separator)) {
        base.erase(kropka);
    }
    for (long long k = 0;; ++k) {
        std::u16string candidate = base + Dziesietnie(k) + std::u16string(rozszerzenie);
        if (!platform::FileExists(candidate)) return candidate;
    }
}

std::vector<std::u16string> LinieBatch(std::u16string_view s, std::u16string_view cmd) {
    const std::u16string S(s), CMD(cmd);
    return {
        u"@echo off",
        u":XXX",
        u"@del \"" + S + u"\" > NUL",
        u"@cls",
        u"@if exist \"" + S + u"\" @goto XXX",
        u"@del \"" + CMD + u"\" > NUL",
    };
}

std::string TekstBatch(const std::vector<std::u16string>& linie, unsigned codePage) {
    std::string out;
    for (const std::u16string& linia : linie) {
        bool dokladnie = true;
        out += platform::AnsiText(linia, codePage, dokladnie);
        out += "\r\n";
    }
    return out;
}

std::string_view SkryptUsuwania() {
    // $1 is the finaliser's executable, $0 this script. The executable goes
    // first, then the script.
    return "#!/bin/sh\n"
           "while :; do\n"
           "  rm -f -- \"$1\" 2>/dev/null\n"
           "  [ -e \"$1\" ] || break\n"
           "  sleep 1\n"
           "done\n"
           "rm -f -- \"$0\"\n";
}

std::u16string CytujParametr(std::u16string_view tekst) {
    std::u16string out = u"\"";
    std::size_t ukosniki = 0;
    for (const char16_t c : tekst) {
        if (c == u'\\') {
            ++ukosniki;
            continue;
        }
        if (c == u'"') {
            out.append(ukosniki * 2 + 1, u'\\');
        } else {
            out.append(ukosniki, u'\\');
        }
        ukosniki = 0;
        out.push_back(c);
    }
    out.append(ukosniki * 2, u'\\');
    out.push_back(u'"');
    return out;
}

std::vector<std::u16string> BrakujacePliki(const TUpdrax_Data& data) {
    std::map<std::u16string, bool> stan; // what earlier items left
    auto jest = [&](const std::u16string& path) {
        const auto it = stan.find(KluczSciezki(path));
        return it != stan.end() ? it->second : platform::FileExists(path);
    };
    std::vector<std::u16string> brak;
    for (int i = 0; i < data.Count(); ++i) {
        if (auto* del = dynamic_cast<const TItem_DelFile*>(&data[i])) {
            if (!del->Plik.empty()) stan[KluczSciezki(del->Plik)] = false;
            continue;
        }
        auto* copy = dynamic_cast<const TItem_CopyFile*>(&data[i]);
        if (!copy) continue;
        bool naBok = false;
        for (int j = i + 1; j < data.Count() && !naBok; ++j) {
            auto* later = dynamic_cast<const TItem_CopyFile*>(&data[j]);
            naBok = later && KluczSciezki(later->Dest) == KluczSciezki(copy->Src);
        }
        const bool zrodlo = !copy->Src.empty() && jest(copy->Src);
        if (!zrodlo && !naBok) brak.push_back(copy->Src);
        stan[KluczSciezki(copy->Dest)] = zrodlo;
        if (zrodlo && copy->Move && KluczSciezki(copy->Src) != KluczSciezki(copy->Dest)) {
            stan[KluczSciezki(copy->Src)] = false;
        }
    }
    return brak;
}

int UruchomUpdrax(const std::vector<std::u16string>& parametry) {
    // Taken first, while the program that started us most likely still runs.
    const std::unique_ptr<platform::ParentProcess> rodzic = platform::TakeParentProcess();
    ItemInfoList(); // the kind registry exists before any list is read
    TOknoUpdrax okno;
    if (parametry.empty()) return 0;
    std::thread pracownik(&Pracuj, parametry.front(), std::ref(okno), std::ref(*rodzic));
    okno.Petla();
    pracownik.join();
    return 0;
}

} // namespace velmora
