/*
 * Turns the XML update manifest into objects and back. A read goes from a file, a stream or bytes
 * to a TzuXML tree, whose "DaneUpdate" node is handed down to one reader per section; those
 * readers clear their own object first, so nothing of an earlier manifest survives. Writing walks
 * the same sections through the matching ZapiszDoXML methods. Sizes get a strict check while an
 * entry is read, and its outcome travels with the entry instead of stopping the read.
 */
#include "update/TDaneUpdate.h"

#include <cstdint>

#include "xml/TzuXML.h"
#include "xml/TzuXMLText.h"

namespace velmora {
namespace {

// A number of bytes: decimal digits only (blanks around allowed), within the
// signed 64-bit range.
bool RozmiarBajtow(std::u16string_view text, std::int64_t& value) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == u' ') ++b;
    while (e > b && text[e - 1] == u' ') --e;
    // Empty or all-blank text fails here instead of reading as 0.
    if (b == e) return false;
    std::int64_t v = 0;
    for (std::size_t i = b; i < e; ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9') return false;
        // Tested before the multiplication, so that v * 10 plus the digit cannot overflow. With v
        // at 922337203685477580 the digit 7 still passes and gives INT64_MAX, while 8 lowers the
        // bound to 922337203685477579 and is refused.
        if (v > (INT64_MAX - (c - u'0')) / 10) return false;
        v = v * 10 + (c - u'0');
    }
    // Written only on success; a refused text leaves the caller's value as it was.
    value = v;
    return true;
}

} // namespace

void TPlikUpdate::Clear() {
    PlikID.clear();
    Wersja.clear();
    Adres.clear();
    Pack = false;
    PlikPath.clear();
    DwnlSize = 0;
    ChangeLog.clear();
    SHA256.clear();
    // Not 0, because 0 is a size that ZapiszDoXML would write out as known.
    RozpSize = -1;
    RozmiaryPoprawne = true;
}

void TPlikUpdate::CzytajZXML(TzuXMLNode& nM) {
    // Also sets RozmiaryPoprawne back to true; the checks below can only lower it.
    Clear();
    PlikID = nM.NodeValueStrDf(u"PlikID", u"");
    Wersja = nM.NodeValueStrDf(u"Wersja", u"");
    Adres = nM.NodeValueStrDf(u"Adres", u"");
    PlikPath = nM.NodeValueStrDf(u"PlikPath", u"");
    Pack = nM.NodeValueBoolDf(u"Pack", false);
    DwnlSize = static_cast<std::int32_t>(nM.NodeValueIntDf(u"DwnlSize", 0));
    ChangeLog = nM.NodeValueStrDf(u"ChangeLog", u"");
    SHA256 = nM.NodeValueStrDf(u"SHA256", u"");

    // The raw text is looked at again, because the default 0 read above cannot be told from a
    // written 0. A missing element is accepted, "abc" or "-5" is not.
    if (const TzuXMLNode* n = nM.NodeByName(u"DwnlSize")) {
        std::int32_t v = 0;
        if (!TextToInt32(n->Value(), v) || v < 0) RozmiaryPoprawne = false;
    }
    if (const TzuXMLNode* n = nM.NodeByName(u"RozpSize")) {
        if (!RozmiarBajtow(n->Value(), RozpSize)) {
            RozpSize = -1;
            RozmiaryPoprawne = false;
        }
    }
}

void TPlikUpdate::ZapiszDoXML(TzuXMLNode& nM) const {
    nM.ByName(u"PlikID").SetValue(PlikID);
    nM.ByName(u"Wersja").SetValue(Wersja);
    nM.ByName(u"Adres").SetValue(Adres);
    nM.ByName(u"Pack").SetValueBool(Pack);
    nM.ByName(u"PlikPath").SetValue(PlikPath);
    nM.ByName(u"DwnlSize").SetValueInt(DwnlSize);
    nM.ByName(u"ChangeLog").SetValue(ChangeLog);
    nM.ByName(u"SHA256").SetValue(SHA256);
    if (RozpSize >= 0) nM.ByName(u"RozpSize").SetValue(IntToText(RozpSize));
}

TPlikUpdate& TPlikiUpdate::Add() {
    // Entries live on the heap, so a returned reference stays valid when later additions make the
    // vector grow, until Clear.
    m_items.push_back(std::make_unique<TPlikUpdate>());
    return *m_items.back();
}

TPlikUpdate* TPlikiUpdate::Znajdz(std::u16string_view PlikID) {
    const std::u16string key = UpperName(PlikID);
    for (auto& item : m_items) {
        if (UpperName(item->PlikID) == key) return item.get();
    }
    return nullptr;
}

void TPlikiUpdate::CzytajZXML(TzuXMLNode& nM) {
    Clear();
    TzuXMLNode& items = nM.ByName(u"items");
    for (int i = 0; i < items.Count(); ++i) {
        TzuXMLNode* child = items.NodeByIndex(i);
        if (child->NodeType() != nNormal) continue;
        // An entry with bad sizes stays in the list with its flag lowered. SprawdzAktualizacje
        // refuses a signed manifest because of it, and BudujListeDoPobrania passes over the entry.
        Add().CzytajZXML(*child);
    }
}

void TPlikiUpdate::ZapiszDoXML(TzuXMLNode& nM) const {
    // Without this, writing twice to the same node would list the files twice.
    nM.Clear();
    TzuXMLNode& items = nM.ByName(u"items");
    for (const auto& item : m_items) item->ZapiszDoXML(*items.Append(u"item"));
}

void TInfoUpdate::CzytajZXML(TzuXMLNode& nM) {
    Clear();
    ProgramID = nM.ByName(u"ProgramID").Value();
}

void TInfoUpdate::ZapiszDoXML(TzuXMLNode& nM) const { nM.ByName(u"ProgramID").SetValue(ProgramID); }

void TExtraDataUpdate::CzytajZXML(TzuXMLNode& nM) {
    Clear();
    RedirectProgramID = nM.ByName(u"RedirectProgramID").Value();
}

void TExtraDataUpdate::ZapiszDoXML(TzuXMLNode& nM) const {
    nM.ByName(u"RedirectProgramID").SetValue(RedirectProgramID);
}

void TDaneUpdate::Clear() {
    Pliki.Clear();
    ExtraData.Clear();
    Info.Clear();
}

void TDaneUpdate::CzytajZPliku(std::u16string_view NazwaPliku) {
    TzuFileStream fs(NazwaPliku, TzuFileStream::Mode::OpenRead);
    CzytajZeStrumienia(fs);
}

void TDaneUpdate::CzytajZeStrumienia(TzuStream& ms) {
    TzuXML xml;
    xml.LoadFromStream(ms); // damaged input reads as far as it parses
    CzytajZXML(xml.ByName(u"DaneUpdate"));
}

void TDaneUpdate::CzytajZBajtow(std::string_view bytes) {
    TzuMemoryStream ms{std::string(bytes)};
    CzytajZeStrumienia(ms);
}

void TDaneUpdate::CzytajZXML(TzuXMLNode& nM) {
    TzuXMLNode& info = nM.ByName(u"Info");
    TzuXMLNode& extra = nM.ByName(u"ExtraData");
    TzuXMLNode& pliki = nM.ByName(u"Pliki");
    Info.CzytajZXML(info);
    ExtraData.CzytajZXML(extra);
    Pliki.CzytajZXML(pliki);
}

void TDaneUpdate::ZapiszDoPliku(std::u16string_view NazwaPliku, bool ZapiszZPustymi) const {
    TzuXML xml;
    ZapiszDoXML(*xml.Append(u"DaneUpdate"));
    // Both settings belong to this one tree and have to be made before SaveToFile.
    xml.SetSaveEmptyNode(ZapiszZPustymi);
    xml.SetSaveEmptyAttr(ZapiszZPustymi);
    xml.SaveToFile(NazwaPliku);
}

void TDaneUpdate::ZapiszDoStrumienia(TzuStream& ms) const {
    TzuXML xml;
    ZapiszDoXML(*xml.Append(u"DaneUpdate"));
    xml.SaveToStream(ms);
}

void TDaneUpdate::ZapiszDoXML(TzuXMLNode& nM) const {
    TzuXMLNode& info = nM.ByName(u"Info");
    TzuXMLNode& extra = nM.ByName(u"ExtraData");
    TzuXMLNode& pliki = nM.ByName(u"Pliki");
    Info.ZapiszDoXML(info);
    ExtraData.ZapiszDoXML(extra);
    Pliki.ZapiszDoXML(pliki);
}

} // namespace velmora
