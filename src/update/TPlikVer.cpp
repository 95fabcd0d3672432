/*
 * Keeps the records of which version of which file is installed and moves them between memory and
 * XML. Each record is a node below the root "ZuU", with the ID and the version as attributes.
 * Loading replaces the whole list, and lookups compare IDs in upper case.
 */
#include "update/TPlikVer.h"

#include "platform/FileSystem.h"
#include "xml/TzuXML.h"

namespace velmora {

TPlikInfo TPlikiInfo::Znajdz(std::u16string_view PlikID) const {
    const std::u16string key = UpperName(PlikID);
    for (const TPlikInfo& info : m_items) {
        if (UpperName(info.PlikID) == key) return info;
    }
    // Callers need no separate "not found" test: Aktualizuj looks only at the empty Wersja, which
    // treats an unregistered file like one registered without a version.
    return {};
}

void TPlikVerInfo::CzytajZXML(TzuXMLNode& nM) {
    PlikID = nM.Attr().ByName(u"ID").Value();
    Wersja = nM.Attr().ByName(u"Wersja").Value();
}

void TPlikVerInfo::ZapiszDoXML(TzuXMLNode& nM) const {
    // Cleared first, so that attributes from an earlier write do not stay beside the new ones.
    nM.Attr().Clear();
    nM.Attr().Append(u"ID", PlikID);
    nM.Attr().Append(u"Wersja", Wersja);
}

TPlikVerInfo& TPlikVer::Add(std::u16string_view PlikID, std::u16string_view Wersja) {
    m_items.push_back(std::make_unique<TPlikVerInfo>(PlikID, Wersja));
    return *m_items.back();
}

TPlikVerInfo* TPlikVer::Znajdz(std::u16string_view PlikID) const {
    const std::u16string key = UpperName(PlikID);
    for (const auto& item : m_items) {
        if (UpperName(item->PlikID) == key) return item.get();
    }
    return nullptr;
}

std::u16string TPlikVer::GetWersja(std::u16string_view PlikID) const {
    const TPlikVerInfo* item = Znajdz(PlikID);
    return item ? item->Wersja : std::u16string();
}

void TPlikVer::SetWersja(std::u16string_view PlikID, std::u16string_view Value) {
    TPlikVerInfo* item = Znajdz(PlikID);
    // An unknown ID gets a blank record, which the two lines below fill just as they overwrite an
    // existing one.
    if (!item) item = &Add(u"", u"");
    item->PlikID.assign(PlikID);
    item->Wersja.assign(Value);
}

void TPlikVer::CzytajZXML(TzuXMLNode& node) {
    Clear();
    for (int i = 0; i < node.Count(); ++i) {
        TzuXMLNode* child = node.NodeByIndex(i);
        if (child->NodeType() != nNormal) continue;
        m_items.push_back(std::make_unique<TPlikVerInfo>());
        m_items.back()->CzytajZXML(*child);
    }
}

void TPlikVer::ZapiszDoXML(TzuXMLNode& node) const {
    // Appends without clearing, so the callers pass a newly made "ZuU" node.
    for (const auto& item : m_items) item->ZapiszDoXML(*node.Append(u"Plik"));
}

void TPlikVer::CzytajZPliku(std::u16string_view NazwaPliku) {
    Clear();
    // The name is empty when the client has no version file extension set.
    if (NazwaPliku.empty() || !platform::FileExists(NazwaPliku)) return;
    TzuXML xml;
    xml.LoadFromFile(NazwaPliku);
    CzytajZXML(xml.ByName(u"ZuU"));
}

void TPlikVer::CzytajZBajtow(std::string_view bytes) {
    Clear();
    TzuXML xml;
    xml.LoadFromBytes(bytes);
    CzytajZXML(xml.ByName(u"ZuU"));
}

void TPlikVer::ZapiszDoPliku(std::u16string_view NazwaPliku) const {
    TzuXML xml;
    ZapiszDoXML(*xml.Append(u"ZuU"));
    xml.SaveToFile(NazwaPliku);
}

std::u16string TPlikVer::ZapiszDoString() const {
    TzuXML xml;
    ZapiszDoXML(*xml.Append(u"ZuU"));
    // CzytajZString passes the same flag when it reads this text back.
    return xml.SaveToString(true);
}

void TPlikVer::CzytajZString(std::u16string_view Value) {
    TzuXML xml;
    xml.LoadFromString(Value, true);
    CzytajZXML(xml.ByName(u"ZuU"));
}

std::u16string WersjaZainstalowana(const TPlikInfo& plik, const TPlikVer& wersje) {
    // The registered version wins even over a newer record: "2.0" here and "2.1" in the records
    // gives "2.0".
    if (!plik.Wersja.empty()) return plik.Wersja;
    return wersje.GetWersja(plik.PlikID);
}

} // namespace velmora
