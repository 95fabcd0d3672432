#pragma once

#include <memory>
#include <string>
#include <string_view>

// The shared settings document: one XML document in the settings file beside
// the program, read on first use and written once when the program ends. Every
// storage component of every window works in its own section of it.
//
// Main thread only.

namespace velmora {

class TzuXML;
class TzuXMLNode;

// The kinds of data a section holds, each in a child node of fixed name.
enum TTypDanychZap { tzUserData, tzKomponenty, tzFormPoz };

// "UserData", "Comp", "FormPos".
std::u16string_view NazwaTypuDanych(TTypDanychZap typ);

// The settings file of the program at `exePath`: the same path with the
// extension replaced by ".xml" (appended when there is none).
std::u16string NazwaPlikuUstawien(std::u16string_view exePath);

class TZuDataStorageXml_WspolnyXML {
public:
    // Settings file beside the running program; no key; AutoZapis on; no
    // document yet. Touches no file.
    TZuDataStorageXml_WspolnyXML();
    // Frees the document without saving.
    ~TZuDataStorageXml_WspolnyXML();
    TZuDataStorageXml_WspolnyXML(const TZuDataStorageXml_WspolnyXML&) = delete;
    TZuDataStorageXml_WspolnyXML& operator=(const TZuDataStorageXml_WspolnyXML&) = delete;

    // Creates the document if needed and loads the file (deciphered when a
    // key is set). A missing, unreadable or damaged file leaves the document
    // with what could be read; nothing is reported.
    void Czytaj();

    // Writes the document when one exists (keeping empty nodes and
    // attributes). The file is replaced only by a complete new one
    // (AtomicFile; a write-protected file is left alone); any failure is
    // dropped silently and leaves the old file as it was. A file that
    // existed but did not read whole is first copied to its name + ".bad"
    // (replacing an older copy); when that copy fails, the file is not
    // written over.
    void Zapisz();

    // Empties the document, if any.
    void Clear();

    // The kind node of a section, both created if missing (loads first).
    TzuXMLNode& GetNode(std::u16string_view sekcja, TTypDanychZap typ);
    // The top-level node "global", created if missing (loads first).
    TzuXMLNode& GetGlobalNode();
    // The document, loaded on first use.
    TzuXML& xml();
    // True once the document has been created (by the first load).
    bool MaDokument() const { return m_Xml != nullptr; }

    const std::u16string& Klucz() const { return m_Klucz; }
    // Effective only before the first load: the key that read the file also
    // writes it.
    void SetKlucz(std::u16string_view value);

    const std::u16string& NazwaPliku() const { return m_NazwaPliku; }
    void SetNazwaPliku(std::u16string_view value) { m_NazwaPliku = value; }

    bool AutoZapis() const { return m_AutoZapis; }
    void SetAutoZapis(bool value) { m_AutoZapis = value; }

private:
    std::unique_ptr<TzuXML> m_Xml;
    std::u16string m_NazwaPliku;
    std::u16string m_Klucz;
    bool m_AutoZapis = true;
    bool m_NiePrzeczytany = false; // the file exists but did not read whole
};

// The process-wide settings document. Exists while a TWspolnyXMLOwner
// exists; throws std::logic_error otherwise.
TZuDataStorageXml_WspolnyXML& WspolnyXML();

// Owns the process-wide settings document for the program's lifetime: the
// program's main creates one before any window and lets it go after the
// message loop has ended (and after the windows have stored their state).
// Its destruction writes the file when AutoZapis is on, then frees the
// document. One owner at a time.
class TWspolnyXMLOwner {
public:
    TWspolnyXMLOwner();
    // With another settings file (tests, or a program that keeps it elsewhere).
    explicit TWspolnyXMLOwner(std::u16string_view nazwaPliku);
    ~TWspolnyXMLOwner();
    TWspolnyXMLOwner(const TWspolnyXMLOwner&) = delete;
    TWspolnyXMLOwner& operator=(const TWspolnyXMLOwner&) = delete;

    TZuDataStorageXml_WspolnyXML& Dokument() { return *m_Dokument; }

private:
    std::unique_ptr<TZuDataStorageXml_WspolnyXML> m_Dokument;
};

} // namespace velmora
