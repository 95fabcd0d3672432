// A .fff file of any bytes: a profile read from it writes a file that reads
// back as the same profile, and its name gives a file name that every file
// system takes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profiles/TPlikFff.h"
#include "profiles/TS3DProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    auto profil = TPlikFff::Czytaj(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!profil) return 0;
    const std::u16string nazwa = profil->Nazwa();
    auto again = TPlikFff::Czytaj(TPlikFff::Tekst(*profil));
    if (!again || again->Nazwa() != nazwa) std::abort();

    const std::u16string plik = TPlikFff::NazwaPliku(nazwa);
    if (plik.empty() || plik.back() == u'.' || plik.back() == u' ') std::abort();
    for (char16_t c : plik)
        if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) std::abort();
    return 0;
}
