#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the update client knows about the installed files: the files the host
// program registers (TPlikInfo) and the versions earlier updates installed
// (TPlikVer, kept in the version file beside the program).

namespace velmora {

class TzuXMLNode;

struct TPlikInfo {
    std::u16string PlikID;
    std::u16string Wersja;  // empty: look it up in the installed-version records
    std::u16string Sciezka; // full path on this machine
};

class TPlikiInfo {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    bool Empty() const { return m_items.empty(); }
    TPlikInfo& operator[](int i) { return m_items[static_cast<std::size_t>(i)]; }
    const TPlikInfo& operator[](int i) const { return m_items[static_cast<std::size_t>(i)]; }
    void Add(TPlikInfo info) { m_items.push_back(std::move(info)); }
    void Clear() { m_items.clear(); }

    // A copy of the first record whose PlikID equals the argument when both
    // are upper-cased; a record of three empty texts when none does.
    TPlikInfo Znajdz(std::u16string_view PlikID) const;

private:
    std::vector<TPlikInfo> m_items;
};

class TPlikVerInfo {
public:
    TPlikVerInfo() = default;
    TPlikVerInfo(std::u16string_view APlikID, std::u16string_view AWersja) : PlikID(APlikID), Wersja(AWersja) {}

    std::u16string PlikID;
    std::u16string Wersja;

    void CzytajZXML(TzuXMLNode& nM);
    void ZapiszDoXML(TzuXMLNode& nM) const;
};

// Installed-version records; owns its entries.
class TPlikVer {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    TPlikVerInfo& operator[](int i) { return *m_items[static_cast<std::size_t>(i)]; }
    const TPlikVerInfo& operator[](int i) const { return *m_items[static_cast<std::size_t>(i)]; }
    TPlikVerInfo& Add(std::u16string_view PlikID, std::u16string_view Wersja);
    void Clear() { m_items.clear(); }

    TPlikVerInfo* Znajdz(std::u16string_view PlikID) const;
    std::u16string GetWersja(std::u16string_view PlikID) const;
    void SetWersja(std::u16string_view PlikID, std::u16string_view Value);

    void CzytajZXML(TzuXMLNode& node);
    void ZapiszDoXML(TzuXMLNode& node) const;

    // A missing file leaves the list empty; nothing is raised.
    void CzytajZPliku(std::u16string_view NazwaPliku);
    // The version file's bytes, as CzytajZPliku reads them.
    void CzytajZBajtow(std::string_view bytes);
    // With the byte-order mark; the folder is created when missing. Raises
    // velmora::Error when the file cannot be written.
    void ZapiszDoPliku(std::u16string_view NazwaPliku) const;
    std::u16string ZapiszDoString() const;
    void CzytajZString(std::u16string_view Value);

private:
    std::vector<std::unique_ptr<TPlikVerInfo>> m_items;
};

// The installed version of a registered file: its own Wersja, or else the
// version records' entry for it (empty when none).
std::u16string WersjaZainstalowana(const TPlikInfo& plik, const TPlikVer& wersje);

} // namespace velmora
