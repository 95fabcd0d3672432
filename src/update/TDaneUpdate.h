#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/TzuStream.h"

// The update manifest: the server-side description of the current release of
// one program (files, versions, locations on the server, packing, sizes,
// change logs, an optional redirect to another program's manifest).

namespace velmora {

class TzuXMLNode;

// One file of the release.
class TPlikUpdate {
public:
    TPlikUpdate() = default;

    std::u16string PlikID;
    std::u16string Wersja;
    std::u16string Adres;    // below the program's server folder; packed files lie at Adres + ".pack"
    bool Pack = false;       // stored on the server as a zlib stream
    std::u16string PlikPath; // relative to the program's folder
    std::int32_t DwnlSize = 0;
    std::u16string ChangeLog;
    // SHA-256 of the installed bytes (after inflation), 64 lower-case hex
    // digits. Written after "ChangeLog"; older readers skip the element.
    std::u16string SHA256;
    // Size in bytes of a packed file once inflated; -1 when the manifest does
    // not say. Written after "SHA256" as "RozpSize" (only when known); older
    // readers skip the element.
    std::int64_t RozpSize = -1;
    // The sizes read were numbers of bytes: a "DwnlSize" or "RozpSize" that
    // is present but negative or no decimal number makes the entry invalid
    // (DwnlSize then reads 0, RozpSize -1). Not written.
    bool RozmiaryPoprawne = true;

    void Clear();
    void CzytajZXML(TzuXMLNode& nM);
    void ZapiszDoXML(TzuXMLNode& nM) const;
};

// Ordered list owning its entries.
class TPlikiUpdate {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    TPlikUpdate& operator[](int i) { return *m_items[static_cast<std::size_t>(i)]; }
    const TPlikUpdate& operator[](int i) const { return *m_items[static_cast<std::size_t>(i)]; }
    TPlikUpdate& Add();
    void Clear() { m_items.clear(); }

    // First entry whose PlikID equals the argument when both are
    // upper-cased; null when none.
    TPlikUpdate* Znajdz(std::u16string_view PlikID);

    void CzytajZXML(TzuXMLNode& nM);
    void ZapiszDoXML(TzuXMLNode& nM) const;

private:
    std::vector<std::unique_ptr<TPlikUpdate>> m_items;
};

class TInfoUpdate {
public:
    std::u16string ProgramID;
    void Clear() { ProgramID.clear(); }
    void CzytajZXML(TzuXMLNode& nM);
    void ZapiszDoXML(TzuXMLNode& nM) const;
};

class TExtraDataUpdate {
public:
    std::u16string RedirectProgramID;
    void Clear() { RedirectProgramID.clear(); }
    void CzytajZXML(TzuXMLNode& nM);
    void ZapiszDoXML(TzuXMLNode& nM) const;
};

// The whole manifest, root element "DaneUpdate".
class TDaneUpdate {
public:
    TDaneUpdate() { Clear(); }

    TPlikiUpdate Pliki;
    TExtraDataUpdate ExtraData;
    TInfoUpdate Info;

    void Clear();

    // Raises velmora::Error when the file cannot be opened. Content that
    // does not parse reads as far as it parses.
    void CzytajZPliku(std::u16string_view NazwaPliku);
    // From the stream's current position to its end.
    void CzytajZeStrumienia(TzuStream& ms);
    // The manifest's bytes as a file or download holds them.
    void CzytajZBajtow(std::string_view bytes);
    void CzytajZXML(TzuXMLNode& nM);

    // With the byte-order mark; the folder is created when missing.
    void ZapiszDoPliku(std::u16string_view NazwaPliku, bool ZapiszZPustymi) const;
    // Default settings (empty elements left out).
    void ZapiszDoStrumienia(TzuStream& ms) const;
    void ZapiszDoXML(TzuXMLNode& nM) const;
};

} // namespace velmora
