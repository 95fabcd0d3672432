#include "storage/TZuDataStorageXml_WspolnyXML.h"

#include <filesystem>
#include <stdexcept>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "xml/TzuXML.h"
#include "xml/TzuXMLText.h"
#include "xml/cipher/XMLEnciphered.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

TZuDataStorageXml_WspolnyXML* g_instance = nullptr;

} // namespace

std::u16string_view NazwaTypuDanych(TTypDanychZap typ) {
    switch (typ) {
    case tzUserData:
        return u"UserData";
    case tzKomponenty:
        return u"Comp";
    case tzFormPoz:
        return u"FormPos";
    }
    return u"UserData";
}

std::u16string NazwaPlikuUstawien(std::u16string_view exePath) {
    fs::path p = PathFromU16(exePath);
    p.replace_extension(".xml");
    return PathToU16(p);
}

TZuDataStorageXml_WspolnyXML::TZuDataStorageXml_WspolnyXML()
    : m_NazwaPliku(NazwaPlikuUstawien(platform::ExecutablePath())) {}

TZuDataStorageXml_WspolnyXML::~TZuDataStorageXml_WspolnyXML() = default;

void TZuDataStorageXml_WspolnyXML::Czytaj() {
    if (!m_Xml) {
        m_Xml = std::make_unique<TzuXML>(false);
    }
    m_Xml->SetTrimData(true);
    bool przeczytany = false;
    try {
        if (m_Klucz.empty()) {
            przeczytany = m_Xml->LoadFromFile(m_NazwaPliku);
        } else {
            // The deciphered load does not tell how far it got.
            LoadXMLEnciphered(*m_Xml, m_NazwaPliku, Utf16ToCp1250(m_Klucz));
            przeczytany = true;
        }
    } catch (const std::exception&) {
        // A file that cannot be opened counts as damaged: the document keeps
        // what was read, and the windows their defaults.
    }
    // The reader takes a file cut short for what it holds: a top-level
    // element with content that never ended shows it (an empty one may have
    // been written as <name/>).
    for (int i = 0; przeczytany && i < m_Xml->Count(); ++i) {
        const TzuXMLNode* node = m_Xml->NodeByIndex(i);
        przeczytany =
            node->NodeType() != nNormal || node->HasEndTag() || (node->Count() == 0 && node->ValueRAW().empty());
    }
    m_NiePrzeczytany = !przeczytany && platform::FileExists(m_NazwaPliku);
}

void TZuDataStorageXml_WspolnyXML::Zapisz() {
    if (!m_Xml) {
        return;
    }
    m_Xml->SetSaveEmptyAttr(true);
    m_Xml->SetSaveEmptyNode(true);
    m_Xml->SetTrimData(false);
    try {
        // A file that did not read whole may hold settings the user still
        // wants: it is kept before it is written over, or not written over.
        if (m_NiePrzeczytany) {
            if (!platform::CopyFileTo(m_NazwaPliku, m_NazwaPliku + u".bad", false)) {
                return;
            }
            m_NiePrzeczytany = false;
        }
        const std::string bytes =
            m_Klucz.empty() ? m_Xml->SaveToBytes(false) : EncipheredXMLBytes(*m_Xml, Utf16ToCp1250(m_Klucz));
        platform::AtomicFile::Replace(m_NazwaPliku, bytes);
    } catch (const std::exception&) {
        // Settings that cannot be written are simply not stored.
    }
}

void TZuDataStorageXml_WspolnyXML::Clear() {
    if (m_Xml) {
        m_Xml->Clear();
    }
}

TzuXMLNode& TZuDataStorageXml_WspolnyXML::GetNode(std::u16string_view sekcja, TTypDanychZap typ) {
    return xml().ByName(sekcja).ByName(NazwaTypuDanych(typ));
}

TzuXMLNode& TZuDataStorageXml_WspolnyXML::GetGlobalNode() { return xml().ByName(u"global"); }

TzuXML& TZuDataStorageXml_WspolnyXML::xml() {
    if (!m_Xml) {
        Czytaj();
    }
    return *m_Xml;
}

void TZuDataStorageXml_WspolnyXML::SetKlucz(std::u16string_view value) {
    if (!m_Xml) {
        m_Klucz = value;
    }
}

TZuDataStorageXml_WspolnyXML& WspolnyXML() {
    if (g_instance == nullptr) {
        throw std::logic_error("the settings document is used outside the lifetime of its owner");
    }
    return *g_instance;
}

TWspolnyXMLOwner::TWspolnyXMLOwner() : m_Dokument(std::make_unique<TZuDataStorageXml_WspolnyXML>()) {
    if (g_instance != nullptr) {
        throw std::logic_error("a second owner of the settings document");
    }
    g_instance = m_Dokument.get();
}

TWspolnyXMLOwner::TWspolnyXMLOwner(std::u16string_view nazwaPliku) : TWspolnyXMLOwner() {
    m_Dokument->SetNazwaPliku(nazwaPliku);
}

TWspolnyXMLOwner::~TWspolnyXMLOwner() {
    if (m_Dokument->AutoZapis()) {
        m_Dokument->Zapisz();
    }
    g_instance = nullptr;
}

} // namespace velmora
