#include "profiles/TS3DProfile.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/RegFileStore.h"
#include "profiles/TCzytanieZlaczenia.h"
#include "profiles/TRegistryHelper.h"
#include "xml/TzuXMLText.h"

namespace velmora {

// ---------------------------------------------------------------------------
// TS3DProfil

namespace {

// The attribute "name" of a profile's "profile" node; empty when missing.
std::u16string NazwaWezla(const TzuXMLNode& node) {
    const TzuXMLAttr* attr = node.Attr().FindAttr(u"name");
    return attr ? attr->Value() : std::u16string();
}

// The top-level reading of the joined text in either of its forms.
bool CzytajWezly(TzuXML& doc, std::string_view bajty, const TzuXMLOnTopNode& onTop) {
    return doc.LoadTopNodesFromCp1250(bajty, onTop);
}
bool CzytajWezly(TzuXML& doc, std::u16string_view znaki, const TzuXMLOnTopNode& onTop) {
    return doc.LoadTopNodesFromString(znaki, onTop);
}

// Moves into `cel` the top-level nodes of `tekst` that begin before `dlugosc`,
// read as the registry import reads all texts at once. The reading goes on
// into what follows, up to the first node beyond, because a node's reading
// may look a few characters past its end ("<!" is tested for "[CDATA[").
void PrzeniesWezly(const TTekstZlaczony& tekst, std::size_t od, std::size_t dlugosc, TzuXML& cel) {
    TzuXML doc(false);
    const TzuXMLOnTopNode przenies = [&](std::unique_ptr<TzuXMLNode> node, std::size_t begin) {
        if (begin >= dlugosc) return false;
        cel.Add(std::move(node));
        return true;
    };
    tekst.Odwiedz([&](auto widok) { CzytajWezly(doc, widok.substr(od), przenies); });
}

} // namespace

TS3DProfil::TS3DProfil() : m_xml(std::make_unique<TzuXML>(false)) {
    // Simplify3D writes empty elements (<toolChangeGcode></toolChangeGcode>)
    // that mean "nothing here" rather than "use the default"; a profile that
    // dropped them would come back changed from a file or an export.
    m_xml->SetSaveEmptyNode(true);
    m_xml->SetSaveEmptyAttr(true);
}

TS3DProfil::TS3DProfil(std::shared_ptr<const TTekstZlaczony> tekst, std::size_t od, std::size_t dlugosc,
                       std::u16string nazwa)
    : TS3DProfil() {
    m_tekst = std::move(tekst);
    m_od = od;
    m_dlugosc = dlugosc;
    m_nazwa = std::move(nazwa);
}

TS3DProfil::~TS3DProfil() = default;

void TS3DProfil::Wczytaj() const {
    if (!m_tekst) return;
    PrzeniesWezly(*m_tekst, m_od, m_dlugosc, *m_xml);
    m_tekst.reset();
}

TzuXML& TS3DProfil::Xml() {
    Wczytaj();
    return *m_xml;
}

const TzuXML& TS3DProfil::Xml() const {
    Wczytaj();
    return *m_xml;
}

std::u16string TS3DProfil::Nazwa() const {
    if (m_tekst) return m_nazwa;
    const TzuXMLNode* node = m_xml->MainNode().FindChild(u"profile");
    return node ? NazwaWezla(*node) : std::u16string();
}

void TS3DProfil::SetNazwa(std::u16string_view nazwa) {
    TzuXMLNode* node = Xml().NodeByName(u"profile", false);
    if (!node) return;
    node->Attr().AttrByName(u"name", true)->SetValue(nazwa);
}

void TS3DProfil::Assign(const TS3DProfil& src) {
    if (&src == this) return;
    m_tekst.reset();
    m_xml->Clear();
    const TzuXMLNode& from = src.Xml().MainNode();
    for (int i = 0; i < from.Count(); ++i) {
        auto copy = std::make_unique<TzuXMLNode>();
        copy->Assign(*from.NodeByIndex(i));
        m_xml->Add(std::move(copy));
    }
}

void TS3DProfil::ZapiszBezZmian(TzuStream& strumien) const {
    if (!m_tekst) {
        m_xml->SaveToStreamUnchanged(strumien, false);
        return;
    }
    TzuXML doc(false);
    doc.SetBuildConfig(m_xml->BuildConfig());
    PrzeniesWezly(*m_tekst, m_od, m_dlugosc, doc);
    doc.SaveToStreamUnchanged(strumien, false);
}

// ---------------------------------------------------------------------------
// TS3DProfile: the list

TS3DProfile::TS3DProfile() = default;
TS3DProfile::~TS3DProfile() = default;

TS3DProfil* TS3DProfile::Items(int index) const noexcept {
    return IndexOK(index) ? m_items[static_cast<std::size_t>(index)].get() : nullptr;
}

TS3DProfil* TS3DProfile::Add(std::unique_ptr<TS3DProfil> profil) {
    m_items.push_back(std::move(profil));
    return m_items.back().get();
}

void TS3DProfile::Delete(int index) {
    if (!IndexOK(index)) throw Error(u"List index out of bounds (" + AsciiToU16(std::to_string(index)) + u")");
    m_items.erase(m_items.begin() + index);
}

void TS3DProfile::Move(int curIndex, int newIndex) {
    if (!IndexOK(curIndex) || !IndexOK(newIndex)) throw Error(u"Argument out of range");
    if (curIndex == newIndex) return;
    auto item = std::move(m_items[static_cast<std::size_t>(curIndex)]);
    m_items.erase(m_items.begin() + curIndex);
    m_items.insert(m_items.begin() + newIndex, std::move(item));
}

void TS3DProfile::Clear() noexcept {
    m_items.clear();
    m_uszkodzone.clear();
}

// ---------------------------------------------------------------------------
// Registry

namespace {

constexpr bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The reader leaves the end-tag flag off for a self-closed element, just as
// for one whose text ended before its end tag. Both have no children; they
// differ only when the element is the last thing in the text: a self-closed
// one is then followed by "/>" and blanks.
template <typename Char>
bool KonczySieZamknieciem(std::basic_string_view<Char> tekst) {
    std::size_t end = tekst.size();
    while (end > 0 && Blank(tekst[end - 1])) --end;
    return end >= 2 && tekst[end - 2] == '/' && tekst[end - 1] == '>';
}

bool KonczySieZamknieciem(const TTekstZlaczony& tekst) {
    return tekst.Odwiedz([](auto widok) { return KonczySieZamknieciem(widok); });
}

bool ElementZamkniety(const TzuXMLNode& node, bool ostatni, std::u16string_view tekst) {
    if (node.HasEndTag()) return true;
    if (node.Count() > 0 || !node.ValueRAW().empty()) return false;
    return !ostatni || KonczySieZamknieciem(tekst);
}

// The names value split at every NUL, empty names kept in their places; the
// terminating NULs end it. Its type is not looked at: the names only label
// damaged profiles and are never loaded.
std::vector<std::u16string> CzytajNazwy(platform::IRegistryKey& key) {
    std::vector<std::u16string> nazwy;
    const auto data = key.ReadValue(kWartoscNazwy);
    if (!data) return nazwy;
    std::u16string biezaca;
    for (std::size_t i = 0; i + 1 < data->size(); i += 2) {
        const char16_t c = static_cast<char16_t>((*data)[i] | ((*data)[i + 1] << 8));
        if (c != 0) {
            biezaca.push_back(c);
            continue;
        }
        nazwy.push_back(std::move(biezaca));
        biezaca.clear();
    }
    while (!nazwy.empty() && nazwy.back().empty()) nazwy.pop_back();
    return nazwy;
}

// Moves the top-level nodes of `doc` into `lista` as Simplify3D's texts are
// cut into profiles: every node that is not an element opens the next
// profile. `nowy` opens one at the first node whatever it is. `doc` is left
// empty.
void DodajWezly(TS3DProfile& lista, TzuXML& doc, bool nowy) {
    TS3DProfil* current = nowy || lista.Count() == 0 ? nullptr : lista[lista.Count() - 1];
    for (bool pierwszy = true; doc.Count() > 0; pierwszy = false) {
        std::unique_ptr<TzuXMLNode> node = doc.MainNode().Extract(0);
        if (node->NodeType() != nNormal || (nowy && pierwszy)) current = lista.Add(std::make_unique<TS3DProfil>());
        if (current) current->Xml().Add(std::move(node));
    }
}

} // namespace

bool ElementyZamkniete(const TzuXMLNode& root, std::u16string_view tekst) {
    for (int i = 0; i < root.Count(); ++i) {
        const TzuXMLNode* node = root.NodeByIndex(i);
        if (node->NodeType() == nNormal && !ElementZamkniety(*node, i == root.Count() - 1, tekst)) return false;
    }
    return true;
}

bool CalyProfil(const TzuXML& doc, bool wczytany, std::u16string_view tekst) {
    if (!wczytany || tekst.find(u'\0') != std::u16string_view::npos) return false;
    const TzuXMLNode& root = doc.MainNode();
    const TzuXMLNode* pierwszy = nullptr;
    for (int i = 0; i < root.Count() && !pierwszy; ++i)
        if (root.NodeByIndex(i)->NodeType() == nNormal) pierwszy = root.NodeByIndex(i);
    return pierwszy && pierwszy == root.FindChild(u"profile") && ElementyZamkniete(root, tekst);
}

// Simplify3D's texts as the import reads them: all in one, each followed by
// a line break, with their places; and the names.
struct TS3DProfile::TTekstyRejestru {
    std::shared_ptr<TTekstZlaczony> joined = std::make_shared<TTekstZlaczony>();
    std::vector<TRegistryHelper::Miejsce> teksty;
    std::vector<std::u16string> nazwy;
};

// The joined texts read as one document, each top-level node looked at and
// dropped as soon as it is read, so that the texts never lie in memory as
// trees: where every profile begins, and its name. Only the top-level nodes
// themselves are looked at, so the nodes below them are read bare. Every declaration (any
// node that is not an element) opens the next profile.
class TS3DProfile::TPrzebieg {
public:
    struct Profil {
        std::size_t od = 0;
        std::u16string nazwa;
        bool nazwany = false;
    };

    void Wezel(const TzuXMLNode& node, std::size_t begin) {
        m_zamkniete = m_zamkniete && m_najnowszyZamkniety;
        const bool element = node.NodeType() == nNormal;
        m_najnowszyZamkniety = !element || ElementZamkniety(node, false, {});
        m_najnowszyMaKoniec = !element || node.HasEndTag();
        if (!element) m_profile.push_back({begin, {}, false});
        if (m_profile.empty() || m_profile.back().nazwany || !SameName(node.Name(), u"profile")) return;
        m_profile.back().nazwa = NazwaWezla(node);
        m_profile.back().nazwany = true;
    }
    TzuXMLOnTopNode Odbior() {
        return [this](std::unique_ptr<TzuXMLNode> node, std::size_t begin) {
            Wezel(*node, begin);
            return true;
        };
    }
    void OdNowa() { *this = TPrzebieg(); }

    // Whether the texts read whole as profiles: the reading's result, every
    // element closed (the newest judged as the last thing in the text), and
    // at least as many profiles as names.
    bool Caly(bool wczytany, const TTekstyRejestru& dane) const {
        const bool ostatniZamkniety =
            m_najnowszyZamkniety && (m_najnowszyMaKoniec || KonczySieZamknieciem(*dane.joined));
        return wczytany && m_zamkniete && ostatniZamkniety && m_profile.size() >= dane.nazwy.size();
    }
    std::vector<Profil>& Profile() { return m_profile; }

private:
    std::vector<Profil> m_profile;
    // Every element but the newest is closed; the newest is judged again as
    // the last one when nothing follows it.
    bool m_zamkniete = true;
    bool m_najnowszyZamkniety = true;
    bool m_najnowszyMaKoniec = true;
};

TS3DProfile::TTekstyRejestru TS3DProfile::CzytajTeksty(platform::IRegistry& registry,
                                                       TRegistryHelper::ICzytelnikZlaczenia* czytelnik) {
    TTekstyRejestru wynik;
    // The texts are joined as the store reads them: a store kept in a file
    // never holds them whole beside the joined text.
    if (auto key = TRegistryHelper::OpenKeyJoined(registry, kKluczS3D, kWartoscProfile, u"\r\n", *wynik.joined,
                                                  wynik.teksty, czytelnik);
        key && !wynik.teksty.empty())
        wynik.nazwy = CzytajNazwy(*key);
    return wynik;
}

// The texts and their one-pass reading (TPrzebieg), done while the store
// joins them; the reading's result, unless the texts hold a byte block or it
// failed.
struct TS3DProfile::TOdczyt {
    TTekstyRejestru dane;
    std::unique_ptr<TPrzebieg> przebieg;
    std::optional<bool> wczytany;
};

TS3DProfile::TOdczyt TS3DProfile::CzytajIWczytaj(platform::IRegistry& registry) {
    TOdczyt odczyt;
    odczyt.przebieg = std::make_unique<TPrzebieg>();
    TPrzebieg& przebieg = *odczyt.przebieg;
    TCzytanieZlaczenia czytanie(
        przebieg.Odbior(), [&przebieg] { przebieg.OdNowa(); }, true);
    odczyt.dane = CzytajTeksty(registry, &czytanie);
    odczyt.wczytany = czytanie.Zakoncz(*odczyt.dane.joined);
    return odczyt;
}

void TS3DProfile::ImportujZRejestru(platform::IRegistry& registry) {
    Clear();
    Wczytaj(CzytajIWczytaj(registry));
}

void TS3DProfile::ImportujZRejestru() { ImportujZRejestru(platform::ChooseUserRegistry()); }

void TS3DProfile::Zamien(TS3DProfile& inne) noexcept {
    m_items.swap(inne.m_items);
    m_uszkodzone.swap(inne.m_uszkodzone);
}

void TS3DProfile::ImportujZRejestru(const platform::UserRegistryChoice& wybor) {
    Clear();
    // The store is closed (at the end of this statement) before the texts
    // become profiles: what it keeps of its file goes with it.
    TOdczyt odczyt = CzytajIWczytaj(*platform::OpenRegistry(wybor));
    Wczytaj(std::move(odczyt));
}

void TS3DProfile::ImportujZRejestruZKopia(platform::IRegistry& registry, std::u16string_view plikKopii) {
    WczytajZKopia(CzytajIWczytaj(registry), plikKopii);
}

void TS3DProfile::ImportujZRejestruZKopia(std::u16string_view plikKopii) {
    TOdczyt odczyt = CzytajIWczytaj(*platform::OpenUserRegistry()); // the store closes here
    WczytajZKopia(std::move(odczyt), plikKopii);
}

void TS3DProfile::WczytajZKopia(TOdczyt odczyt, std::u16string_view plikKopii) {
    TS3DProfile nowe;
    nowe.Wczytaj(std::move(odczyt));
    // The backup must not change the profiles the list keeps: a later
    // export to the registry writes them as they were read.
    nowe.Zapisz(plikKopii, false);
    Zamien(nowe);
}

void TS3DProfile::Wczytaj(TOdczyt odczyt) {
    const TTekstyRejestru& dane = odczyt.dane;
    const auto& [wspolny, teksty, nazwy] = dane;
    if (teksty.empty()) return;

    // The one-pass reading, when it was not done while the texts were
    // joined (there was a byte block, or the reading failed).
    if (!odczyt.wczytany) {
        wspolny->Odwiedz([&](auto widok) {
            if (FindByteBlock(widok) != std::string_view::npos) return;
            odczyt.przebieg = std::make_unique<TPrzebieg>();
            TzuXML temp(false);
            temp.SetBareBelowTopNodes(true);
            odczyt.wczytany = CzytajWezly(temp, widok, odczyt.przebieg->Odbior());
        });
    }
    if (odczyt.wczytany) {
        if (odczyt.przebieg->Caly(*odczyt.wczytany, dane)) {
            DodajZPrzebiegu(dane, *odczyt.przebieg);
            return;
        }
    } else {
        // A byte block counts its length in bytes, so what follows one may
        // not lie where a profile's own text would put it: the nodes move
        // into the list instead, and the document is judged first. It is
        // read from UTF-16, the form a byte block's bytes are counted in.
        std::u16string kopia;
        const std::u16string_view joined = wspolny->Waski() ? (kopia = wspolny->Szeroki()) : wspolny->Znaki();
        TzuXML temp(false);
        const bool caly = temp.LoadFromString(joined, true) && ElementyZamkniete(temp.MainNode(), joined);
        DodajWezly(*this, temp, false);
        if (caly && static_cast<std::size_t>(Count()) >= nazwy.size()) return;
    }

    // Something in there is damaged, and it may have swallowed the profiles
    // after it: each text on its own, the whole ones in their places.
    m_items.clear();
    for (std::size_t i = 0; i < teksty.size(); ++i) {
        const std::u16string tekst = wspolny->Szeroki(teksty[i].od, teksty[i].dlugosc);
        TzuXML doc(false);
        const bool wczytany = doc.LoadFromString(tekst, true);
        if (CalyProfil(doc, wczytany, tekst))
            DodajWezly(*this, doc, true);
        else
            m_uszkodzone.push_back({static_cast<int>(i), i < nazwy.size() ? nazwy[i] : std::u16string()});
    }
}

// A profile keeps where its nodes stand in the joined text, which it reads
// when it is first used, and its name. A node's reading depends on nothing
// before its "<", so read from there (PrzeniesWezly) the text gives the same
// nodes.
void TS3DProfile::DodajZPrzebiegu(const TTekstyRejestru& dane, TPrzebieg& przebieg) {
    const std::size_t koniecTekstu = dane.joined->size();
    std::vector<TPrzebieg::Profil>& profile = przebieg.Profile();
    m_items.reserve(profile.size());
    for (std::size_t i = 0; i < profile.size(); ++i) {
        const std::size_t koniec = i + 1 < profile.size() ? profile[i + 1].od : koniecTekstu;
        m_items.push_back(std::unique_ptr<TS3DProfil>(
            new TS3DProfil(dane.joined, profile[i].od, koniec - profile[i].od, std::move(profile[i].nazwa))));
    }
}

bool TS3DProfile::EksportujDoRejestru(platform::IRegistry& registry, TBladEksportu* blad) {
    std::vector<std::u16string> teksty;
    std::vector<std::u16string> nazwy;
    teksty.reserve(m_items.size());
    nazwy.reserve(m_items.size());
    for (const auto& profil : m_items) {
        TzuXMLBuildConfig config = profil->Xml().BuildConfig();
        config.AddInfoNode = false;
        config.NewLineStr = u"\n";
        config.IndentStr = u"  ";
        profil->Xml().SetBuildConfig(config);
        teksty.push_back(profil->Xml().SaveToString(true));
        nazwy.push_back(profil->Nazwa());
    }
    auto wynik = [blad](TBladEksportu b) {
        if (blad) *blad = b;
        return b == TBladEksportu::Brak;
    };
    auto key = registry.CreateKey(kKluczS3D);
    if (!key) return wynik(TBladEksportu::Klucz);
    // One change: Simplify3D pairs the two lists by position, so contents
    // without their names (or the reverse) would mix up its profiles.
    const std::vector<std::uint8_t> dane = TRegistryHelper::MultiStringBytes(teksty);
    const std::vector<std::uint8_t> daneNazw = TRegistryHelper::MultiStringBytes(nazwy);
    try {
        key->WriteValues({{kWartoscProfile, platform::RegMultiString, dane.data(), dane.size()},
                          {kWartoscNazwy, platform::RegMultiString, daneNazw.data(), daneNazw.size()}});
    } catch (const platform::RegWriteError& e) {
        if (e.Failed() == 0) return wynik(TBladEksportu::WartoscProfili);
        return wynik(e.PutBack() ? TBladEksportu::WartoscNazwCofniete : TBladEksportu::WartoscNazw);
    }
    m_uszkodzone.clear();
    return wynik(TBladEksportu::Brak);
}

bool TS3DProfile::EksportujDoRejestru() {
    auto registry = platform::OpenUserRegistry();
    return EksportujDoRejestru(*registry);
}

// ---------------------------------------------------------------------------
// Profile files

namespace {

// The writer's output going straight into a file's replacement.
class TStrumienZamiany final : public TzuStream {
public:
    explicit TStrumienZamiany(platform::AtomicFile& plik) : m_plik(plik) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    // A failed write shows when the replacement is committed.
    void Write(const void* buffer, std::size_t count) override {
        m_plik.Write(std::string_view(static_cast<const char*>(buffer), count));
        m_rozmiar += static_cast<std::int64_t>(count);
    }
    std::int64_t Size() const override { return m_rozmiar; }
    std::int64_t Position() const override { return m_rozmiar; }
    void SetPosition(std::int64_t) override { throw Error(u"A file being replaced is written only forward"); }

private:
    platform::AtomicFile& m_plik;
    std::int64_t m_rozmiar = 0;
};

} // namespace

void TS3DProfile::ZapiszDoPliku(std::u16string_view NazwaPliku) { Zapisz(NazwaPliku, true); }

void TS3DProfile::Zapisz(std::u16string_view NazwaPliku, bool zmieniajProfile) {
    TzuXML doc(false);
    TzuXMLNode& root = doc.ByName(u"Velmora");
    for (std::size_t i = 0; i < m_items.size(); ++i) root.Append(u"Profil", nByteData)->Tag = static_cast<int>(i);
    // Each profile's text is made when the writer reaches its entry and goes
    // out at once, so the whole file never lies in memory; the replacement
    // puts it in place in one step, so that a failed or interrupted save
    // leaves the previous file whole.
    platform::AtomicFile plik(NazwaPliku);
    TStrumienZamiany strumien(plik);
    doc.SaveToStream(strumien, false, [this, zmieniajProfile](TzuXMLNode& wpis, TzuStream& out) {
        TzuMemoryStream tekst;
        TS3DProfil& profil = *m_items[static_cast<std::size_t>(wpis.Tag)];
        if (zmieniajProfile)
            profil.Xml().SaveToStream(tekst, false);
        else
            profil.ZapiszBezZmian(tekst);
        const auto dlugosc = static_cast<std::uint32_t>(tekst.Data().size());
        const unsigned char naglowek[4] = {
            static_cast<unsigned char>(dlugosc), static_cast<unsigned char>(dlugosc >> 8),
            static_cast<unsigned char>(dlugosc >> 16), static_cast<unsigned char>(dlugosc >> 24)};
        out.Write(naglowek, 4);
        out.Write(tekst.Data());
    });
    plik.Commit();
}

void TS3DProfile::CzytajZPliku(std::u16string_view NazwaPliku) {
    TzuXML doc(false);
    doc.LoadFromFile(NazwaPliku, false);
    TzuXMLNode& root = doc.ByName(u"Velmora");
    for (int i = 0; i < root.Count(); ++i) {
        TzuXMLNode* child = root.NodeByIndex(i);
        auto profil = std::make_unique<TS3DProfil>();
        TzuMemoryStream& stream = child->ByteStream();
        stream.SetPosition(0);
        profil->Xml().LoadFromStream(stream, false);
        Add(std::move(profil));
    }
}

namespace {

// An entry's text as the checks of CalyProfil see it: a byte-order mark
// means UTF-16 (an odd last byte is no character), and otherwise every byte
// stands for one character (the 8-bit code page keeps NUL, "/" and ">" where
// they are). The checks look for a NUL anywhere and at the text's end only,
// so the text is looked at where it lies instead of being widened whole.
class TTekstWpisu {
public:
    explicit TTekstWpisu(std::string_view bajty)
        : m_utf16(DetectBom(bajty) == Bom::Utf16Le), m_bajty(m_utf16 ? bajty.substr(2) : bajty) {}

    bool MaNul() const {
        if (!m_utf16) return m_bajty.find('\0') != std::string_view::npos;
        const auto* bajty = reinterpret_cast<const unsigned char*>(m_bajty.data());
        return FindNulUnit(bajty, 0, Znakow()) != Znakow();
    }

    // The last two characters before the trailing blanks: all of the text's
    // end that a self-closed last element is judged by.
    std::u16string Koniec() const {
        std::size_t koniec = Znakow();
        while (koniec > 0 && Blank(Znak(koniec - 1))) --koniec;
        std::u16string ogon;
        for (std::size_t i = koniec >= 2 ? koniec - 2 : 0; i < koniec; ++i) ogon.push_back(Znak(i));
        return ogon;
    }

private:
    std::size_t Znakow() const { return m_utf16 ? m_bajty.size() / 2 : m_bajty.size(); }
    char16_t Znak(std::size_t i) const {
        const auto bajt = [&](std::size_t k) { return static_cast<unsigned char>(m_bajty[k]); };
        return m_utf16 ? static_cast<char16_t>(bajt(2 * i) | (bajt(2 * i + 1) << 8)) : bajt(i);
    }

    bool m_utf16;
    std::string_view m_bajty;
};

// Whether a byte block lies anywhere in the tree. Simplify3D's profiles are
// plain XML: in an entry's text, one is the start of the next entry, which a
// damaged length let this one swallow.
bool MaBlokBajtow(const TzuXMLNode& root) {
    std::vector<const TzuXMLNode*> doSprawdzenia{&root};
    while (!doSprawdzenia.empty()) {
        const TzuXMLNode* node = doSprawdzenia.back();
        doSprawdzenia.pop_back();
        for (int i = 0; i < node->Count(); ++i) {
            if (node->NodeByIndex(i)->NodeType() == nByteData) return true;
            doSprawdzenia.push_back(node->NodeByIndex(i));
        }
    }
    return false;
}

} // namespace

TBadaniePliku TS3DProfile::CzytajCalyPlik(std::u16string_view NazwaPliku) {
    TBadaniePliku wynik;
    TzuXML doc(false);
    const bool wczytany = doc.LoadFromFile(NazwaPliku, false);
    if (!wczytany && doc.Count() == 0) return wynik; // missing, or fewer than 2 bytes
    TzuXMLNode* root = doc.NodeByName(u"Velmora", false);
    if (!root) {
        wynik.Wynik = TBadaniePliku::Obcy;
        return wynik;
    }
    wynik.Wpisy = root->Count();
    std::vector<std::unique_ptr<TS3DProfil>> nowe;
    for (int i = 0; i < root->Count(); ++i) {
        TzuXMLNode* child = root->NodeByIndex(i);
        TzuMemoryStream& stream = child->ByteStream();
        const TTekstWpisu tekst(stream.Data());
        auto profil = std::make_unique<TS3DProfil>();
        bool ok = false;
        if (child->NodeType() == nByteData && !stream.Data().empty()) {
            stream.SetPosition(0);
            const bool wczytany = profil->Xml().LoadFromStream(stream, false);
            ok = !tekst.MaNul() && !MaBlokBajtow(profil->Xml().MainNode()) &&
                 CalyProfil(profil->Xml(), wczytany, tekst.Koniec());
        }
        if (ok)
            nowe.push_back(std::move(profil));
        else
            wynik.Uszkodzone.push_back(i);
    }
    if (!wczytany || !root->HasEndTag() || !wynik.Uszkodzone.empty()) {
        wynik.Wynik = TBadaniePliku::Uszkodzony;
        return wynik;
    }
    for (auto& p : nowe) Add(std::move(p));
    wynik.Wynik = TBadaniePliku::Caly;
    return wynik;
}

// ---------------------------------------------------------------------------
// Backup

std::u16string NazwaPlikuKopii(std::u16string_view folderProgramu, const std::tm& czas) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", czas.tm_year + 1900, czas.tm_mon + 1, czas.tm_mday,
                  czas.tm_hour, czas.tm_min, czas.tm_sec);
    return std::u16string(folderProgramu) + u"Kopie profili" + platform::kPathSeparator + AsciiToU16(stamp) + u".s3p";
}

std::u16string NazwaKopiiRejestru(std::u16string_view folderProgramu, const std::tm& czas,
                                  std::u16string_view rozszerzenie) {
    std::u16string baza = NazwaPlikuKopii(folderProgramu, czas);
    baza.resize(baza.size() - 4); // ".s3p"
    std::u16string plik = baza + std::u16string(rozszerzenie);
    for (int n = 2; platform::FileExists(plik); ++n)
        plik = baza + u"_" + AsciiToU16(std::to_string(n)) + std::u16string(rozszerzenie);
    return plik;
}

std::u16string_view RozszerzenieKopii(const platform::IRegistry& registry) {
    return registry.RawCopySource().empty() ? u".reg" : u".conf";
}

void ZrobKopieRejestru(platform::IRegistry& registry, std::u16string_view plik) {
    if (const std::u16string zrodlo = registry.RawCopySource(); !zrodlo.empty()) {
        std::ifstream in(PathFromU16(zrodlo), std::ios::binary);
        if (!in.is_open()) throw Error(zrodlo + u": the file cannot be opened for its copy");
        std::string bajty((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw Error(zrodlo + u": the file cannot be read for its copy");
        platform::AtomicFile::Replace(plik, bajty);
        return;
    }
    const std::u16string klucz = u"HKEY_CURRENT_USER\\" + std::u16string(kKluczS3D);
    platform::RegDocument kopia = platform::RegDocument::Empty();
    kopia.AddKey(klucz);
    if (auto key = registry.OpenKeyReadOnly(kKluczS3D)) {
        for (std::u16string_view nazwa : {kWartoscProfile, kWartoscNazwy}) {
            const auto info = key->QueryValue(nazwa);
            const auto data = key->ReadValue(nazwa);
            if (!info || !data) continue;
            kopia.SetValue(klucz, nazwa, info->type, data->data(), data->size());
        }
    }
    platform::AtomicFile::Replace(plik, kopia.Serialize());
}

void ZrobKopieProfili(platform::IRegistry& registry, std::u16string_view plik) {
    TS3DProfile kopia;
    kopia.ImportujZRejestruZKopia(registry, plik);
}

void ZrobKopieProfili(std::u16string_view plik) {
    TS3DProfile kopia;
    kopia.ImportujZRejestruZKopia(plik);
}

} // namespace velmora
