/*
 * Carries out the storage component's reads and writes on the settings document held in memory.
 * Otworz makes a handle with the section name, UstawTyp points it at the node of one data kind,
 * and the value calls work below that node until Zamknij drops the handle. Before UstawTyp the
 * handle has no node, and the value and event calls do nothing. Of all this, only ZapiszDoPliku
 * asks for the file to be written.
 */
#include "storage/ui/TZuDataStorageXml.h"

#include "xml/TzuXML.h"

#include <stdexcept>

namespace velmora {

namespace {

std::u16string U16(const QString& s) { return s.toStdU16String(); }

} // namespace

TZuDataStorageXml::TZuDataStorageXml(QWidget* owner) : TZuStorage(owner) {
    SetPrzesunOknoJesliZaEkranem(true);
    // Called here because a virtual call from the base constructor would not reach this class's
    // override.
    UstawNazwePlikuAuto();
}

void TZuDataStorageXml::UstawNazwePlikuAuto() {
    try {
        m_nazwaPliku = QString::fromStdU16String(WspolnyXML().NazwaPliku());
    } catch (const std::logic_error&) {
        // No settings document in this process (yet); the name is taken
        // again before every read and write.
        m_nazwaPliku.clear();
    }
}

bool TZuDataStorageXml::Otworz(const QString&, std::unique_ptr<TUchwyt>& uchwyt, bool) {
    // Without a settings document in the process (a window shown outside
    // the program's lifetime of settings) there is nothing to read or write.
    try {
        // Called only to learn whether the document exists: it throws when there is no owner.
        WspolnyXML();
    } catch (const std::logic_error&) {
        return false;
    }
    auto plik = std::make_unique<TPlik>();
    plik->Sekcja = Sekcja();
    plik->typ = tzKomponenty;
    uchwyt = std::move(plik);
    return true;
}

bool TZuDataStorageXml::UstawTyp(TUchwyt* uchwyt, TTypDanychZap typ) {
    auto* plik = static_cast<TPlik*>(uchwyt);
    plik->typ = typ;
    // GetNode loads the document on first use and creates missing nodes, so choosing a kind for a
    // read can also add an empty section. The pointer is borrowed, and the handle must not outlive
    // the document.
    plik->nBiez = &WspolnyXML().GetNode(U16(plik->Sekcja), typ);
    return true;
}

void TZuDataStorageXml::ZapiszWartosc(TUchwyt* uchwyt, const QString& nazwa, const QString& wartosc) {
    auto* plik = static_cast<TPlik*>(uchwyt);
    if (!plik->nBiez) return;
    // Only the component kind has two levels: "Panel1.Width" goes to Panel1, then Width, below
    // "Comp". The other kinds use the whole name as one node. A component name that cannot be
    // split is dropped.
    if (plik->typ != tzKomponenty) {
        plik->nBiez->ByName(U16(nazwa)).SetValue(U16(wartosc));
        return;
    }
    QString komp, wl;
    if (!RozdzielNazwe(nazwa, komp, wl)) return;
    plik->nBiez->ByName(U16(komp)).ByName(U16(wl)).SetValue(U16(wartosc));
}

// Looks up with FindChild, where writing uses ByName, so a missing value creates no node. On
// false, wartosc keeps what the caller put in, such as a default.
bool TZuDataStorageXml::CzytajWartosc(TUchwyt* uchwyt, const QString& nazwa, QString& wartosc) {
    auto* plik = static_cast<TPlik*>(uchwyt);
    if (!plik->nBiez) return false;
    const TzuXMLNode* node = nullptr;
    if (plik->typ != tzKomponenty) {
        node = plik->nBiez->FindChild(U16(nazwa));
    } else {
        QString komp, wl;
        if (!RozdzielNazwe(nazwa, komp, wl)) return false;
        const TzuXMLNode* k = plik->nBiez->FindChild(U16(komp));
        node = k ? k->FindChild(U16(wl)) : nullptr;
    }
    if (!node) return false;
    wartosc = QString::fromStdU16String(node->Value());
    return true;
}

std::optional<QString> TZuDataStorageXml::ZapisanaWlasciwosc(const QString& sekcja, const QString& nazwa) {
    QString komp, wl;
    if (!RozdzielNazwe(nazwa, komp, wl)) return std::nullopt;
    const TzuXMLNode* node = nullptr;
    try {
        // This may be the first use of the document and so load the file; a cipher key set
        // afterwards has no effect.
        node = WspolnyXML().xml().MainNode().FindChild(U16(sekcja));
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
    // Each level is searched only if the one above was found: for "Panel1.Width" the path is
    // sekcja, "Comp", Panel1, Width.
    if (node) node = node->FindChild(NazwaTypuDanych(tzKomponenty));
    if (node) node = node->FindChild(U16(komp));
    if (node) node = node->FindChild(U16(wl));
    if (!node) return std::nullopt;
    return QString::fromStdU16String(node->Value());
}

// Drops only the handle; the values stay in the document and nothing is written to disk.
void TZuDataStorageXml::Zamknij(std::unique_ptr<TUchwyt>& uchwyt, bool) { uchwyt.reset(); }

// The section handlers get the node chosen last, so UstawTyp with tzUserData has to come before
// this call for them to receive "UserData".
void TZuDataStorageXml::ZdarzeniaZmiennych(TUchwyt* uchwyt, bool zapis) {
    auto* plik = static_cast<TPlik*>(uchwyt);
    if (!plik->nBiez) return;
    TzuXML& doc = WspolnyXML().xml();
    if (zapis) {
        if (OnZapiszZmienne) OnZapiszZmienne(this, doc, *plik->nBiez);
        if (OnZapiszZmienneGlobal) OnZapiszZmienneGlobal(this, doc, WspolnyXML().GetGlobalNode());
    } else {
        if (OnCzytajZmienneGlobal) OnCzytajZmienneGlobal(this, doc, WspolnyXML().GetGlobalNode());
        if (OnCzytajZmienne) OnCzytajZmienne(this, doc, *plik->nBiez);
    }
}

// Creates the node if missing, and throws std::logic_error when the process has no settings
// document.
TzuXMLNode& TZuDataStorageXml::GetDataNode() { return WspolnyXML().GetNode(U16(Sekcja()), tzUserData); }

// Sections sit on the same level as the "global" node, so a section of that name would share it.
TzuXMLNode& TZuDataStorageXml::GetSekcjaNode(const QString& sekcja) { return WspolnyXML().xml().ByName(U16(sekcja)); }

void TZuDataStorageXml::ZapiszDoPliku() { WspolnyXML().Zapisz(); }

void TZuDataStorageXml::UstawKlucz(const QString& klucz) { WspolnyXML().SetKlucz(U16(klucz)); }

} // namespace velmora
