#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The file-version unit: version records of files, and the file routines the
// update client and the finaliser use. Built into both programs.

namespace velmora {

class TzuXMLNode;

struct TPF_WersjaPlikuVer {
    std::uint16_t Major = 0;
    std::uint16_t Minor = 0;
    std::uint16_t Release = 0;
    std::uint16_t Build = 0;

    // Writes the child element "FileVer" of `node` (found or created) with
    // exactly the attributes "Mj", "Mi", "R", "B".
    void ZapiszDoXML(TzuXMLNode& node) const;
    // Reads the child "FileVer"; the element and its attributes are created,
    // empty, when missing; a missing or non-numeric value reads as 0.
    void CzytajZXML(TzuXMLNode& node);
    bool IsEmpty() const { return Major == 0 && Minor == 0 && Release == 0 && Build == 0; }

    friend bool operator==(const TPF_WersjaPlikuVer&, const TPF_WersjaPlikuVer&) = default;
};

struct TPF_WersjaPliku {
    std::u16string Znaczniki;
    std::u16string FileVersion;
    std::u16string OS;
    std::u16string CompanyName;
    std::u16string FileDescription;
    std::u16string InternalName;
    std::u16string LegalCopyright;
    std::u16string LegalTrademarks;
    std::u16string OriginalFilename;
    std::u16string ProductName;
    std::u16string ProductVersion;
    std::u16string Comments;
    TPF_WersjaPlikuVer Ver;
};

// Fills `w` from the file's version resource. False (and `w` unchanged) when
// the file does not exist; false (and `w` partly filled) when its version
// information cannot be read.
bool CzytajWersjePliku(std::u16string_view fileName, TPF_WersjaPliku& w);

// The file version of `fileName` (empty: the running program), or
// `defaultText` when it cannot be read.
std::u16string PodajWersjePliku(std::u16string_view fileName, std::u16string_view defaultText);

// The system's temporary folder, with a trailing separator.
std::u16string FolderTemp();

// A new, unique, empty file in the temporary folder whose name starts with
// `prefix`; its full name, or empty when none could be created. The file is
// created exclusively (never an existing file or a link), so the caller owns
// it.
std::u16string PlikTemp(std::u16string_view prefix);

// The first name folder + "Temp" + n + extension (n = 0, 1, ...) that does
// not exist as a file. The name is only chosen, not created.
std::u16string NazwaPlikuTemp(std::u16string_view folder, std::u16string_view extension);

// Clears read-only, hidden, system and archive of an existing file (away
// from Windows: gives the owner write permission). Errors are swallowed.
void UsunAtrybutyPliku(std::u16string_view fileName);

// Deletes the file after clearing its attributes. True when the name is
// empty, the file does not exist, or it was deleted.
bool UsunPlik(std::u16string_view fileName);

// Creates the folder with all missing parents; nothing for an empty name.
void UtworzFolder(std::u16string_view folder);

// Appends the platform's path separator unless `folder` is empty or already
// ends with one ("\" on Windows, "/" elsewhere).
void DodajBackslash(std::u16string& folder);

// A size in bytes as text ("500 b", "1 KB", "1,50 MB", "2 GB"), with the
// decimal separator of the user's locale, or the one given.
std::u16string RozmiarNaTekst(std::int64_t size);
std::u16string RozmiarNaTekst(std::int64_t size, char16_t decimalSeparator);

} // namespace velmora
