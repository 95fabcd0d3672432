/*
 * Keeps a list of file and program commands that travels to and from XML: an element's name picks
 * the command class from the registry, its attributes fill the fields, and saving writes them back
 * under the same names. Loading clears the list, then appends items in document order, and running
 * it follows that order. Prefixing a folder changes the stored paths themselves, so a second call
 * puts another folder in front of the first.
 */
#include "update/Updrax_Data.h"

#include "common/TPF_WersjaPliku.h"
#include "platform/FileSystem.h"
#include "platform/Shell.h"
#include "xml/TzuXML.h"

namespace velmora {
namespace {

// Works on a copy of the folder because DodajBackslash changes its argument in place. The path is
// not examined: an absolute one gets the prefix too, and an empty one yields just the folder.
std::u16string ZKatalogiem(std::u16string_view Kat, const std::u16string& sciezka) {
    std::u16string folder(Kat);
    DodajBackslash(folder);
    return folder + sciezka;
}

// One plain function per kind, so that its address fits the TItemInfo::Klasa pointer.
template <typename T>
std::unique_ptr<TItem> Utworz() {
    return std::make_unique<T>();
}

} // namespace

// Znajdz looks this name up on reading, so changing a KindID makes files saved earlier stop
// loading at that element.
void TItem::ZapiszDoXML(TzuXMLNode& nM) const { nM.SetName(ID()); }

// --- DelFile ---

void TItem_DelFile::CzytajZXML(TzuXMLNode& nM) { Plik = nM.Attr().AttrValueStrDf(u"Plik", u""); }

void TItem_DelFile::ZapiszDoXML(TzuXMLNode& nM) const {
    TItem::ZapiszDoXML(nM);
    nM.Attr().Append(u"Plik", Plik);
}

void TItem_DelFile::Execute() { UsunPlik(Plik); }

void TItem_DelFile::DodajKatalogDoSciezek(std::u16string_view Kat) { Plik = ZKatalogiem(Kat, Plik); }

// --- CopyFile ---

void TItem_CopyFile::CzytajZXML(TzuXMLNode& nM) {
    Src = nM.Attr().AttrValueStrDf(u"src", u"");
    Dest = nM.Attr().AttrValueStrDf(u"dest", u"");
    Move = nM.Attr().AttrValueBoolDf(u"move", false);
}

void TItem_CopyFile::ZapiszDoXML(TzuXMLNode& nM) const {
    TItem::ZapiszDoXML(nM);
    nM.Attr().Append(u"src", Src);
    nM.Attr().Append(u"dest", Dest);
    nM.Attr().Append(u"move", Move);
}

void TItem_CopyFile::Execute() {
    UsunPlik(Dest);
    // For "a/b/c.txt" cut is 3 and the folder is "a/b". A bare file name, or a separator only at
    // position 0, leaves no folder to create.
    const std::size_t cut = Dest.find_last_of(u"/\\");
    if (cut != std::u16string::npos && cut > 0) UtworzFolder(std::u16string_view(Dest).substr(0, cut));
    if (Move) {
        platform::MoveFileTo(Src, Dest);
    } else {
        platform::CopyFileTo(Src, Dest, false);
    }
}

void TItem_CopyFile::DodajKatalogDoSciezek(std::u16string_view Kat) {
    Src = ZKatalogiem(Kat, Src);
    Dest = ZKatalogiem(Kat, Dest);
}

// --- ShellExecute ---

void TItem_ShellExecute::CzytajZXML(TzuXMLNode& nM) {
    oper = nM.Attr().AttrValueStrDf(u"oper", u"");
    FileName = nM.Attr().AttrValueStrDf(u"FileName", u"");
    Params = nM.Attr().AttrValueStrDf(u"Params", u"");
    ShowCmd = static_cast<int>(nM.Attr().AttrValueIntDf(u"ShowCmd", 0));
}

void TItem_ShellExecute::ZapiszDoXML(TzuXMLNode& nM) const {
    TItem::ZapiszDoXML(nM);
    nM.Attr().Append(u"oper", oper);
    nM.Attr().Append(u"FileName", FileName);
    nM.Attr().Append(u"Params", Params);
    nM.Attr().AppendInt(u"ShowCmd", ShowCmd);
}

void TItem_ShellExecute::Execute() { platform::ShellExecuteVerb(oper, FileName, Params, u"", ShowCmd); }

// Params is left alone, so a relative path inside it stays relative.
void TItem_ShellExecute::DodajKatalogDoSciezek(std::u16string_view Kat) { FileName = ZKatalogiem(Kat, FileName); }

// --- registry ---

TItemInfoList::TItemInfoList() {
    Add(&Utworz<TItem_DelFile>, TItem_DelFile::KindID);
    Add(&Utworz<TItem_CopyFile>, TItem_CopyFile::KindID);
    Add(&Utworz<TItem_ShellExecute>, TItem_ShellExecute::KindID);
}

// Upper case on both sides makes the lookup ignore case. A repeated ID is stored, but the earlier
// record keeps winning.
void TItemInfoList::Add(TItemInfo::Klasa kl, std::u16string_view ID) { m_items.push_back({kl, UpperName(ID)}); }

TItemInfo::Klasa TItemInfoList::Znajdz(std::u16string_view ID) const {
    const std::u16string key = UpperName(ID);
    for (const TItemInfo& info : m_items) {
        if (info.ID == key) return info.kl;
    }
    return nullptr;
}

TItemInfoList& ItemInfoList() {
    // Built on the first call, so lookups don't depend on the order in which static objects are
    // initialised.
    static TItemInfoList list;
    return list;
}

// --- the list ---

TItem& TUpdrax_Data::Add(std::unique_ptr<TItem> item) {
    m_Items.push_back(std::move(item));
    return *m_Items.back();
}

void TUpdrax_Data::Delete(int i) {
    if (i >= 0 && i < Count()) m_Items.erase(m_Items.begin() + i);
}

// Appends without clearing, which the callers do first. A missing flag reads as false, although a
// new object starts with true.
void TUpdrax_Data::CzytajZXML(TzuXML& xml) {
    m_Aktualizacja = xml.ByName(u"Aktualizacja").GetValueBoolDf(false);
    TzuXMLNode& exe = xml.ByName(u"exe");
    for (int i = 0; i < exe.Count(); ++i) {
        TzuXMLNode* child = exe.NodeByIndex(i);
        // Skipped before the lookup, since an unregistered name would end the reading.
        if (child->NodeType() != nNormal) continue;
        TItemInfo::Klasa kl = ItemInfoList().Znajdz(child->Name());
        if (!kl) break; // an unknown kind ends the list
        std::unique_ptr<TItem> item = kl();
        item->CzytajZXML(*child);
        m_Items.push_back(std::move(item));
    }
}

void TUpdrax_Data::CzytajZPliku(std::u16string_view NazwaPliku) {
    Clear();
    TzuXML xml;
    // Without a file the empty document is still read below, which also resets the flag.
    if (!NazwaPliku.empty() && platform::FileExists(NazwaPliku)) xml.LoadFromFile(NazwaPliku);
    CzytajZXML(xml);
}

void TUpdrax_Data::CzytajZBajtow(std::string_view bytes) {
    Clear();
    TzuXML xml;
    xml.LoadFromBytes(bytes);
    CzytajZXML(xml);
}

void TUpdrax_Data::ZapiszDoPliku(std::u16string_view NazwaPliku) const {
    if (NazwaPliku.empty()) return;
    TzuXML xml;
    xml.ByName(u"Aktualizacja").SetValueBool(m_Aktualizacja);
    TzuXMLNode* exe = xml.Append(u"exe");
    // The element is appended nameless; the item's ZapiszDoXML names it.
    for (const auto& item : m_Items) item->ZapiszDoXML(*exe->Append(u""));
    xml.SaveToFile(NazwaPliku);
}

void TUpdrax_Data::Execute() {
    for (auto& item : m_Items) {
        try {
            item->Execute();
        } catch (const std::exception&) {
            // A failed item never stops the list.
        }
    }
}

void TUpdrax_Data::DodajKatalogDoSciezek(std::u16string_view Kat) {
    for (auto& item : m_Items) item->DodajKatalogDoSciezek(Kat);
}

} // namespace velmora
