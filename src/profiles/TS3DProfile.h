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
#include "profiles/TRegistryHelper.h"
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

    // A profile from the registry is read into its document the first time
    // the document is asked for.
    TzuXML& Xml();
    const TzuXML& Xml() const;

    // The attribute "name" of the first top-level node named "profile" (any
    // letter case, any kind); empty when either is missing.
    std::u16string Nazwa() const;
    // Sets that attribute (appending it when missing). Without a "profile"
    // node nothing happens.
    void SetNazwa(std::u16string_view nazwa);

    // Replaces the document's nodes with deep copies of src's; the writer
    // settings stay this profile's own.
    void Assign(const TS3DProfil& src);

    // Writes the document as TzuXML::SaveToStreamUnchanged does. A profile
    // not read yet is read for it into a document that goes again at once.
    void ZapiszBezZmian(TzuStream& strumien) const;

private:
    friend class TS3DProfile;
    // A profile whose nodes are the top-level nodes of `tekst` from `od`
    // (`dlugosc` code units), as the registry import cut it; `nazwa` is what
    // Nazwa gives for them.
    TS3DProfil(std::shared_ptr<const TTekstZlaczony> tekst, std::size_t od, std::size_t dlugosc, std::u16string nazwa);
    void Wczytaj() const;

    std::unique_ptr<TzuXML> m_xml;
    // Until the profile is read: the text shared by the profiles of one
    // import, this profile's part of it, and its name.
    mutable std::shared_ptr<const TTekstZlaczony> m_tekst;
    std::size_t m_od = 0;
    std::size_t m_dlugosc = 0;
    std::u16string m_nazwa;
};

// A stored profile text that did not read whole as a profile and was left
// out of the list.
struct TUszkodzonyProfil {
    int Pozycja = 0;      // in "profileDatabaseContents", from 0
    std::u16string Nazwa; // at the same place in "profileDatabaseNames"; may be empty
    bool operator==(const TUszkodzonyProfil&) const = default;
};

// What reading a whole profile file found (TS3DProfile::CzytajCalyPlik).
struct TBadaniePliku {
    enum Stan {
        Caly,      // read whole; its profiles were appended
        Brak,      // missing, or too short to be anything
        Obcy,      // no "Velmora" element: not a profile file
        Uszkodzony // a profile file that is cut short or holds damaged entries
    };
    Stan Wynik = Brak;
    int Wpisy = 0;               // entries of the "Velmora" element
    std::vector<int> Uszkodzone; // entries that are no whole profile, from 0
};

// Why a registry export wrote nothing or not everything.
enum class TBladEksportu {
    Brak,                // both values written
    Klucz,               // the key could not be opened or created for writing
    WartoscProfili,      // "profileDatabaseContents" was refused; nothing changed
    WartoscNazwCofniete, // "profileDatabaseNames" was refused, the texts put back; nothing changed
    WartoscNazw          // "profileDatabaseNames" was refused, the texts could not be put back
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
    // Empties the list, and forgets the damaged profiles of the last import.
    void Clear() noexcept;

    bool IndexOK(int ind) const noexcept { return ind >= 0 && ind < Count(); }

    // Replaces the list with the profiles in "profileDatabaseContents". A
    // missing key or value gives an empty list; a value of a text or number
    // type raises the registry layer's error (the list is empty then).
    //
    // The texts are read as one document. When that does not read whole (the
    // load fails, a profile's element is not closed, or fewer profiles come
    // out than "profileDatabaseNames" lists), each text is read on its own:
    // every text that reads whole as a profile is loaded in its place, and
    // the others are listed in Uszkodzone().
    void ImportujZRejestru(platform::IRegistry& registry);
    void ImportujZRejestru(); // the user's registry (platform::OpenUserRegistry)
    void ImportujZRejestru(const platform::UserRegistryChoice& wybor);
    // Exchanges the profiles and the damaged ones of the last import with
    // `inne`'s.
    void Zamien(TS3DProfile& inne) noexcept;

    // The start-up's backup and import from one reading of the store: the
    // profiles are read as ImportujZRejestru reads them and written to
    // `plikKopii` as ZrobKopieProfili writes them; then they become the
    // list. When the read or the backup fails, the error reaches the caller
    // and the list stays as it was.
    void ImportujZRejestruZKopia(platform::IRegistry& registry, std::u16string_view plikKopii);
    void ImportujZRejestruZKopia(std::u16string_view plikKopii); // the user's registry

    // The stored profiles the last registry import left out; an export would
    // drop them from the registry. Emptied by Clear, the next import and a
    // successful export.
    const std::vector<TUszkodzonyProfil>& Uszkodzone() const noexcept { return m_uszkodzone; }

    // Writes "profileDatabaseContents" and "profileDatabaseNames" from the
    // list, as one change (IRegistryKey::WriteValues): both are written or
    // neither. Every profile's writer settings change to LF, two spaces, no
    // info node, and stay so. True when the key opened and both values were
    // written; otherwise `blad` (when given) says what failed. Other errors
    // of the registry layer (a damaged or busy store) are raised.
    bool EksportujDoRejestru(platform::IRegistry& registry, TBladEksportu* blad = nullptr);
    bool EksportujDoRejestru(); // the user's registry

    // Appends the profiles of a profile file. A missing or foreign file adds
    // nothing.
    void CzytajZPliku(std::u16string_view NazwaPliku);
    // Writes the whole list as a profile file in one step (AtomicFile:
    // missing folders are created, a write-protected file is left alone).
    // Raises velmora::Error when the file cannot be written; the old file
    // stays.
    void ZapiszDoPliku(std::u16string_view NazwaPliku);

    // Appends the profiles of a profile file only when the file reads whole:
    // its "Velmora" element closed, and every entry a whole profile (see
    // CalyProfil) without a byte block ("<&", which no Simplify3D profile
    // holds). Otherwise nothing is appended and the finding says why.
    TBadaniePliku CzytajCalyPlik(std::u16string_view NazwaPliku);

private:
    struct TTekstyRejestru;
    class TPrzebieg;
    struct TOdczyt;
    static TTekstyRejestru CzytajTeksty(platform::IRegistry& registry, TRegistryHelper::ICzytelnikZlaczenia* czytelnik);
    static TOdczyt CzytajIWczytaj(platform::IRegistry& registry);
    void Wczytaj(TOdczyt odczyt);
    void DodajZPrzebiegu(const TTekstyRejestru& dane, TPrzebieg& przebieg);
    void WczytajZKopia(TOdczyt odczyt, std::u16string_view plikKopii);
    // zmieniajProfile: each profile keeps the info node its save fills in
    // (a profile file the user saves); otherwise the profiles stay as they
    // are (a backup).
    void Zapisz(std::u16string_view NazwaPliku, bool zmieniajProfile);

    std::vector<std::unique_ptr<TS3DProfil>> m_items;
    std::vector<TUszkodzonyProfil> m_uszkodzone;
};

// Whether every top-level element of a document just loaded from `tekst`
// (its main node `root`) was closed by its end tag or self-closed. The
// registry import reads the joined texts as its profiles only then.
bool ElementyZamkniete(const TzuXMLNode& root, std::u16string_view tekst);

// Whether a document, just loaded from `tekst` (the load's result in
// `wczytany`), holds one whole profile: read to its end, no NUL character,
// its first element named "profile" (any letter case), and every top-level
// element closed by its end tag or self-closed.
bool CalyProfil(const TzuXML& doc, bool wczytany, std::u16string_view tekst);

// The backup file of the registry's profiles made at `czas` (local time):
// folderProgramu (ending with a separator) + "Kopie profili" + separator +
// "yyyymmdd_hhnnss.s3p".
std::u16string NazwaPlikuKopii(std::u16string_view folderProgramu, const std::tm& czas);

// The raw backup taken before every write to the registry: as
// NazwaPlikuKopii, with the extension `rozszerzenie`. A file of that name
// made earlier in the same second is kept: "_2", "_3", ... are added
// instead.
std::u16string NazwaKopiiRejestru(std::u16string_view folderProgramu, const std::tm& czas,
                                  std::u16string_view rozszerzenie = u".reg");
// The extension of the raw backup of `registry`: ".conf" for a copy of
// Simplify3D's settings file, else ".reg".
std::u16string_view RozszerzenieKopii(const platform::IRegistry& registry);

// Saves Simplify3D's two profile values as they are now, byte for byte and
// with their types, as a regedit export of the key (a value that does not
// exist is left out). Opening the file with regedit, or naming it in
// VELMORA_REGISTRY, gives those values back. A store kept in Simplify3D's
// own settings file is saved as a copy of that whole file instead, which
// Simplify3D takes back when it is put in the file's place. Raises
// velmora::Error when the registry cannot be read or the file cannot be
// written.
void ZrobKopieRejestru(platform::IRegistry& registry, std::u16string_view plik);

// The start-up backup: reads the registry's profiles afresh into a temporary
// list and writes them to `plik` (also when there are none). Errors of the
// registry and of the file reach the caller.
void ZrobKopieProfili(platform::IRegistry& registry, std::u16string_view plik);
// The same for the user's registry, closed again before the profiles are
// parsed.
void ZrobKopieProfili(std::u16string_view plik);

} // namespace velmora
