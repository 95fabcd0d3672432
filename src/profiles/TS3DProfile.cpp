#include "profiles/TS3DProfile.h"

#include <cstdio>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "profiles/TRegistryHelper.h"

namespace velmora {

// ---------------------------------------------------------------------------
// TS3DProfil

TS3DProfil::TS3DProfil() : m_xml(std::make_unique<TzuXML>(false)) {
    // Simplify3D writes empty elements (<toolChangeGcode></toolChangeGcode>)
    // that mean "nothing here" rather than "use the default"; a profile that
    // dropped them would come back changed from a file or an export.
    m_xml->SetSaveEmptyNode(true);
    m_xml->SetSaveEmptyAttr(true);
}
TS3DProfil::~TS3DProfil() = default;

std::u16string TS3DProfil::Nazwa() const {
    const TzuXMLNode* node = m_xml->MainNode().FindChild(u"profile");
    if (!node) return {};
    const TzuXMLAttr* attr = node->Attr().FindAttr(u"name");
    return attr ? attr->Value() : std::u16string();
}

void TS3DProfil::SetNazwa(std::u16string_view nazwa) {
    TzuXMLNode* node = m_xml->NodeByName(u"profile", false);
    if (!node) return;
    node->Attr().AttrByName(u"name", true)->SetValue(nazwa);
}

void TS3DProfil::Assign(const TS3DProfil& src) {
    if (&src == this) return;
    m_xml->Clear();
    const TzuXMLNode& from = src.m_xml->MainNode();
    for (int i = 0; i < from.Count(); ++i) {
        auto copy = std::make_unique<TzuXMLNode>();
        copy->Assign(*from.NodeByIndex(i));
        m_xml->Add(std::move(copy));
    }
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

void TS3DProfile::Clear() noexcept { m_items.clear(); }

// ---------------------------------------------------------------------------
// Registry

void TS3DProfile::ImportujZRejestru(platform::IRegistry& registry) {
    Clear();
    std::vector<std::u16string> teksty;
    if (auto key = registry.OpenKeyReadOnly(kKluczS3D)) TRegistryHelper(*key).ReadMultiString(kWartoscProfile, teksty);
    if (teksty.empty()) return;

    std::size_t length = 0;
    for (const auto& t : teksty) length += t.size() + 2;
    std::u16string joined;
    joined.reserve(length);
    for (const auto& t : teksty) {
        joined += t;
        joined += u"\r\n";
    }
    teksty.clear();
    teksty.shrink_to_fit();

    // One document for all texts; every declaration (any node that is not an
    // element) opens the next profile.
    TzuXML temp(false);
    temp.LoadFromString(joined, true);
    TS3DProfil* current = nullptr;
    for (int i = 0; i < temp.Count(); ++i) {
        const TzuXMLNode* node = temp.NodeByIndex(i);
        if (node->NodeType() != nNormal) current = Add(std::make_unique<TS3DProfil>());
        if (current) {
            auto copy = std::make_unique<TzuXMLNode>();
            copy->Assign(*node);
            current->Xml().Add(std::move(copy));
        }
    }
}

void TS3DProfile::ImportujZRejestru() {
    auto registry = platform::OpenUserRegistry();
    ImportujZRejestru(*registry);
}

bool TS3DProfile::EksportujDoRejestru(platform::IRegistry& registry) {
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
    auto key = registry.CreateKey(kKluczS3D);
    if (!key) return false;
    TRegistryHelper helper(*key);
    const bool tekstyZapisane = helper.WriteMultiString(kWartoscProfile, teksty);
    const bool nazwyZapisane = helper.WriteMultiString(kWartoscNazwy, nazwy);
    return tekstyZapisane && nazwyZapisane;
}

void TS3DProfile::EksportujDoRejestru() {
    auto registry = platform::OpenUserRegistry();
    EksportujDoRejestru(*registry);
}

// ---------------------------------------------------------------------------
// Profile files

void TS3DProfile::ZapiszDoPliku(std::u16string_view NazwaPliku) {
    TzuXML doc(false);
    TzuXMLNode& root = doc.ByName(u"Velmora");
    for (const auto& profil : m_items) {
        TzuXMLNode* child = root.Append(u"Profil", nByteData);
        profil->Xml().SaveToStream(child->ByteStream(), false);
    }
    // Built in memory and put in place in one step, so that a failed or
    // interrupted save leaves the previous file whole.
    platform::AtomicFile::Replace(NazwaPliku, doc.SaveToBytes(false));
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

// ---------------------------------------------------------------------------
// Backup

std::u16string NazwaPlikuKopii(std::u16string_view folderProgramu, const std::tm& czas) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", czas.tm_year + 1900, czas.tm_mon + 1, czas.tm_mday,
                  czas.tm_hour, czas.tm_min, czas.tm_sec);
    return std::u16string(folderProgramu) + u"Kopie profili" + platform::kPathSeparator + AsciiToU16(stamp) + u".s3p";
}

void ZrobKopieProfili(platform::IRegistry& registry, std::u16string_view plik) {
    TS3DProfile kopia;
    kopia.ImportujZRejestru(registry);
    kopia.ZapiszDoPliku(plik);
}

} // namespace velmora
