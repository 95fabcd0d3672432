#pragma once

// Simplify3D's profiles in memory: one XML document per profile, an ordered
// list of them, and their exchange with Simplify3D's registry values and
// with profile files (".s3p").

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"
#include "xml/TzuXML.h"

namespace velmora {

// Where Simplify3D keeps its profiles, below HKEY_CURRENT_USER.
inline constexpr std::u16string_view kKluczS3D = u"Software\\Simplify3D\\S3D-Software\\FFFWindow";
inline constexpr std::u16string_view kWartoscProfile = u"profileDatabaseContents";
inline constexpr std::u16string_view kWartoscNazwy = u"profileDatabaseNames";

class TS3DProfil {
public:
    // An empty document with the library's default writer settings, except
    // that empty elements and attributes are written (they are part of the
    // profile).
    TS3DProfil();
    ~TS3DProfil();
    TS3DProfil(const TS3DProfil&) = delete;
    TS3DProfil& operator=(const TS3DProfil&) = delete;

    TzuXML& Xml() noexcept { return *m_xml; }
    const TzuXML& Xml() const noexcept { return *m_xml; }

    // The attribute "name" of the first top-level node named "profile" (any
    // letter case, any kind); empty when either is missing.
    std::u16string Nazwa() const;
    // Sets that attribute (appending it when missing). Without a "profile"
    // node nothing happens.
    void SetNazwa(std::u16string_view nazwa);

    // Replaces the document's nodes with deep copies of src's; the writer
    // settings stay this profile's own.
    void Assign(const TS3DProfil& src);

private:
    std::unique_ptr<TzuXML> m_xml;
};

class TS3DProfile {
public:
    TS3DProfile();
    ~TS3DProfile();
    TS3DProfile(const TS3DProfile&) = delete;
    TS3DProfile& operator=(const TS3DProfile&) = delete;

    int Count() const noexcept { return static_cast<int>(m_items.size()); }
    // Borrowed; null outside 0..Count-1.
    TS3DProfil* Items(int index) const noexcept;
    TS3DProfil* operator[](int index) const noexcept { return Items(index); }
    // Takes ownership; returns the profile.
    TS3DProfil* Add(std::unique_ptr<TS3DProfil> profil);
    // Frees the profile; out-of-range indexes raise velmora::Error.
    void Delete(int index);
    // Moves an item; either index outside 0..Count-1 raises velmora::Error
    // ("Argument out of range").
    void Move(int curIndex, int newIndex);
    void Clear() noexcept;

    bool IndexOK(int ind) const noexcept { return ind >= 0 && ind < Count(); }

    // Replaces the list with the profiles in "profileDatabaseContents". A
    // missing key or value gives an empty list; a value of a text or number
    // type raises the registry layer's error (the list is empty then).
    void ImportujZRejestru(platform::IRegistry& registry);
    void ImportujZRejestru(); // the user's registry (platform::OpenUserRegistry)

    // Writes "profileDatabaseContents" and "profileDatabaseNames" from the
    // list. Every profile's writer settings change to LF, two spaces, no info
    // node, and stay so. True when the key opened and both values were
    // written; the window ignores it, as it shows nothing either way.
    bool EksportujDoRejestru(platform::IRegistry& registry);
    void EksportujDoRejestru();

    // Appends the profiles of a profile file. A missing or foreign file adds
    // nothing.
    void CzytajZPliku(std::u16string_view NazwaPliku);
    // Writes the whole list as a profile file in one step (AtomicFile:
    // missing folders are created, a write-protected file is left alone).
    // Raises velmora::Error when the file cannot be written; the old file
    // stays.
    void ZapiszDoPliku(std::u16string_view NazwaPliku);

private:
    std::vector<std::unique_ptr<TS3DProfil>> m_items;
};

// The backup file of the registry's profiles made at `czas` (local time):
// folderProgramu (ending with a separator) + "Kopie profili" + separator +
// "yyyymmdd_hhnnss.s3p".
std::u16string NazwaPlikuKopii(std::u16string_view folderProgramu, const std::tm& czas);

// The start-up backup: reads the registry's profiles afresh into a temporary
// list and writes them to `plik` (also when there are none). Errors of the
// registry and of the file reach the caller.
void ZrobKopieProfili(platform::IRegistry& registry, std::u16string_view plik);

} // namespace velmora
