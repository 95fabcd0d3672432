/*
 * Decides whether Simplify3D runs by walking the top-level windows, and off Windows falls back to
 * the names of running processes when no window list can be opened. The walk and the test of one
 * window share a flag: the test sets it and returns false, which ends the walk at the first match.
 */
#include "profiles/sp_S3DOkno.h"

#include "base/Utf.h"

namespace velmora {

namespace {

bool StartsWith(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

constexpr std::u16string_view kKlasa = u"QT5QWINDOWICON";
constexpr std::u16string_view kTytul = u"SIMPLIFY3D";

} // namespace

bool SzukajOknaS3D(const platform::WindowEntry& okno, bool* wynik) {
#ifdef _WIN32
    if (AsciiUpper(okno.className) != kKlasa) return true;
#else
    const std::u16string klasa = AsciiUpper(okno.className);
    const std::u16string instancja = AsciiUpper(okno.instanceName);
    const bool pasuje =
        klasa == kKlasa || instancja == kKlasa || StartsWith(klasa, kTytul) || StartsWith(instancja, kTytul);
    if (!pasuje) return true;
#endif
    // Only the first 10 characters are compared, so "Simplify3D - part" passes and a shorter title
    // cannot.
    if (AsciiUpper(std::u16string_view(okno.title).substr(0, 10)) != kTytul) return true;
    *wynik = true;
    return false;
}

bool S3DWsrodProcesow(const std::vector<std::u16string>& nazwy) {
    for (const auto& nazwa : nazwy)
        if (StartsWith(AsciiUpper(nazwa), kTytul)) return true;
    return false;
}

bool S3DPracuje() {
    bool wynik = false;
    auto okna = platform::OpenWindowList();
    if (okna) {
        okna->Enumerate([&](const platform::WindowEntry& okno) { return SzukajOknaS3D(okno, &wynik); });
        return wynik;
    }
#ifndef _WIN32
    return S3DWsrodProcesow(platform::RunningExecutableNames());
#else
    return false;
#endif
}

} // namespace velmora
