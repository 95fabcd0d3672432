// Everything the update client reads from outside: manifests, version files
// and their string form, command files and change logs, and version texts.
// The first byte selects the reader; the rest is its input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/TDaneUpdate.h"
#include "update/TPlikVer.h"
#include "update/TZuUpdate.h"
#include "update/Updrax_Data.h"
#include "xml/TzuStream.h"

using namespace velmora;

namespace {

std::u16string AsUtf16(std::string_view bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: { // manifest, and what the client does with it
        TDaneUpdate m;
        m.CzytajZBajtow(input);
        TzuMemoryStream out;
        m.ZapiszDoStrumienia(out);
        TDaneUpdate again;
        again.CzytajZBajtow(out.Data());
        if (again.Pliki.Count() != m.Pliki.Count()) std::abort();
        // The sizes: a valid inflated size survives writing; an invalid one
        // reads as unknown, and entries with invalid sizes are never chosen.
        for (int i = 0; i < m.Pliki.Count(); ++i) {
            const TPlikUpdate& a = m.Pliki[i];
            if (a.RozpSize < -1) std::abort();
            if (a.RozmiaryPoprawne && again.Pliki[i].RozpSize != a.RozpSize) std::abort();
        }
        TZuUpdate u;
        u.SetSciezkaProgramu(u"/nonexistent/velmora/Velmora");
        u.Pliki().Add({u"Velmora", u"1.4.0.12", u"/nonexistent/velmora/Velmora"});
        u.BudujListeDoPobrania(m);
        for (const auto& p : u.UpdPliki()) {
            if (p->DwnlSize < 0) std::abort(); // invalid sizes select nothing
        }
        u.SetUkryjUpdData(u"<ZuU><Plik ID=\"Velmora\" Wersja=\"1.5\"/></ZuU>");
        u.JestUkryta(m);
        u.PodajWielkoscDoPobrania();
        break;
    }
    case 1: { // version file
        TPlikVer v;
        v.CzytajZBajtow(input);
        // A record with both texts empty is an empty element, which the
        // writer leaves out; every other record survives the string form.
        int kept = 0;
        for (int i = 0; i < v.Count(); ++i) kept += !(v[i].PlikID.empty() && v[i].Wersja.empty());
        TPlikVer again;
        again.CzytajZString(v.ZapiszDoString());
        if (again.Count() != kept) std::abort();
        break;
    }
    case 2: { // version records in their string form (kept in the settings)
        TPlikVer v;
        v.CzytajZString(AsUtf16(input));
        break;
    }
    case 3: { // command file
        TUpdrax_Data l;
        l.CzytajZBajtow(input);
        l.DodajKatalogDoSciezek(u"/base");
        break;
    }
    case 4: { // change log, and version texts
        TUpdPlik p;
        const std::size_t cut = input.find('\n');
        const std::string_view ver = input.substr(0, cut == std::string_view::npos ? input.size() : cut);
        p.StaraWersja = AsUtf16(ver);
        TZuUpdate::CzytajListeZmian(p, input);
        JestNowsza(p.StaraWersja, NormalizujWersje(p.StaraWersja));
        OczyscHost(p.StaraWersja);
        break;
    }
    }
    return 0;
}
