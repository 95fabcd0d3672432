/*
 * Copies version information from files into plain records, stores four-part versions as XML
 * attributes, and handles temporary names, deletion, folders and size texts. CzytajWersjePliku
 * lets a TVerInfoRes load and check the resource, then copies its results field by field and turns
 * exceptions into false; PodajWersjePliku builds on it and falls back to a default text. Deletion
 * goes through UsunAtrybutyPliku first. The file system itself is reached through the platform
 * functions, and nothing here keeps state between calls.
 */
#include "common/TPF_WersjaPliku.h"

#include <exception>
#include <string>

#include "base/Utf.h"
#include "common/TVerInfoRes.h"
#include "platform/FileSystem.h"
#include "xml/TzuXML.h"
#include "xml/TzuXMLText.h"

namespace velmora {

namespace {

constexpr std::uint32_t kClearedAttributes =
    platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem | platform::kAttrArchive;

std::u16string Dec(std::int64_t v) { return AsciiToU16(std::to_string(v)); }

// The range test comes before the cast because a bare cast would wrap: "65537" would turn into 1,
// whereas here it reads as 0, as does "-1".
std::uint16_t AttrNumber(TzuXMLNode& node, std::u16string_view name) {
    // Decimal integers only; anything else (also out of range) reads as 0.
    const std::int64_t v = TextToInt(node.Attr().ByName(name).Value(), 0);
    return (v >= 0 && v <= 0xFFFF) ? static_cast<std::uint16_t>(v) : 0;
}

} // namespace

void TPF_WersjaPlikuVer::ZapiszDoXML(TzuXMLNode& node) const {
    TzuXMLNode& fileVer = node.ByName(u"FileVer");
    // Clearing first drops whatever an earlier save or another writer left on the element, so a
    // repeated save does not pile up attributes.
    fileVer.Attr().Clear();
    fileVer.Attr().AppendInt(u"Mj", Major);
    fileVer.Attr().AppendInt(u"Mi", Minor);
    fileVer.Attr().AppendInt(u"R", Release);
    fileVer.Attr().AppendInt(u"B", Build);
}

// Looking up the child can add it to the tree, which is why `node` is not const even though this
// only reads.
void TPF_WersjaPlikuVer::CzytajZXML(TzuXMLNode& node) {
    TzuXMLNode& fileVer = node.ByName(u"FileVer");
    Major = AttrNumber(fileVer, u"Mj");
    Minor = AttrNumber(fileVer, u"Mi");
    Release = AttrNumber(fileVer, u"R");
    Build = AttrNumber(fileVer, u"B");
}

bool CzytajWersjePliku(std::u16string_view fileName, TPF_WersjaPliku& w) {
    if (!platform::FileExists(fileName)) {
        return false;
    }
    // Reset only after the existence test, so no text of a previously read file survives in a
    // reused record.
    w = TPF_WersjaPliku{};
    try {
        // The constructor does all the loading and throws before any field below is assigned, so a
        // file without version information leaves `w` at its defaults.
        const TVerInfoRes info(fileName);
        std::u16string flags;
        // Two set flags give one text such as "Pre-release, Wersja testowa"; no flags give an
        // empty one.
        for (const std::u16string& f : info.FileFlags()) {
            if (!flags.empty()) {
                flags += u", ";
            }
            flags += f;
        }
        w.Znaczniki = flags;
        w.OS = info.FileOS();
        // Both versions are built from the numbers of the fixed block, not from the text entries
        // of the same names, which can differ.
        w.FileVersion = info.FileVersion();
        w.ProductVersion = info.ProductVersion();
        w.CompanyName = info.GetPreDefKeyString(TVerInfoType::viCompanyName);
        w.FileDescription = info.GetPreDefKeyString(TVerInfoType::viFileDescription);
        w.InternalName = info.GetPreDefKeyString(TVerInfoType::viInternalName);
        w.LegalCopyright = info.GetPreDefKeyString(TVerInfoType::viLegalCopyright);
        w.LegalTrademarks = info.GetPreDefKeyString(TVerInfoType::viLegalTrademarks);
        w.OriginalFilename = info.GetPreDefKeyString(TVerInfoType::viOriginalFilename);
        w.ProductName = info.GetPreDefKeyString(TVerInfoType::viProductName);
        w.Comments = info.GetPreDefKeyString(TVerInfoType::viComments);
        const TVerInfoVer v = info.VerInfoVer();
        w.Ver = {v.wMajor, v.wMinor, v.wRelease, v.wBuild};
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::u16string PodajWersjePliku(std::u16string_view fileName, std::u16string_view defaultText) {
    const std::u16string name = fileName.empty() ? platform::ExecutablePath() : std::u16string(fileName);
    TPF_WersjaPliku w;
    // The name is still empty here when the program's own path could not be found; the default is
    // returned then too.
    if (!name.empty() && CzytajWersjePliku(name, w)) {
        return w.FileVersion;
    }
    return std::u16string(defaultText);
}

std::u16string FolderTemp() { return platform::TempFolder(); }

std::u16string PlikTemp(std::u16string_view prefix) { return platform::CreateUniqueTempFile(FolderTemp(), prefix); }

std::u16string NazwaPlikuTemp(std::u16string_view folder, std::u16string_view extension) {
    std::u16string dir(folder);
    DodajBackslash(dir);
    std::u16string ext(extension);
    // "txt" and ".txt" both give "Temp0.txt"; an empty extension gives "Temp0." with the bare dot.
    if (ext.empty() || ext.front() != u'.') {
        ext.insert(ext.begin(), u'.');
    }
    for (std::int64_t n = 0;; ++n) {
        std::u16string candidate = dir + u"Temp" + Dec(n) + ext;
        if (!platform::FileExists(candidate)) {
            return candidate;
        }
    }
}

void UsunAtrybutyPliku(std::u16string_view fileName) {
    if (!platform::FileExists(fileName)) {
        return;
    }
    // When the attributes cannot be read nothing is written; otherwise only the bits of
    // kClearedAttributes are dropped and the others are kept.
    if (const auto attributes = platform::ReadAttributes(fileName)) {
        platform::WriteAttributes(fileName, *attributes & ~kClearedAttributes);
    }
}

bool UsunPlik(std::u16string_view fileName) {
    if (fileName.empty() || !platform::FileExists(fileName)) {
        return true;
    }
    // Must come before the removal, since Windows refuses to delete a read-only file.
    UsunAtrybutyPliku(fileName);
    return platform::RemoveFile(fileName);
}

void UtworzFolder(std::u16string_view folder) {
    if (!folder.empty()) {
        platform::CreateFolderTree(folder);
    }
}

void DodajBackslash(std::u16string& folder) {
    if (!folder.empty() && folder.back() != platform::kPathSeparator) {
        folder.push_back(platform::kPathSeparator);
    }
}

std::u16string RozmiarNaTekst(std::int64_t size) { return RozmiarNaTekst(size, DecimalSeparator()); }

// Picks the largest unit with a whole part of at least 1. A negative size fails all three tests
// and is printed in bytes.
std::u16string RozmiarNaTekst(std::int64_t size, char16_t decimalSeparator) {
    const std::int64_t k = size / 1024;
    const std::int64_t m = k / 1024;
    const std::int64_t g = m / 1024;

    // Hundredths of the remainder (0..1023 of 1024), rounded half to even.
    // 1023/1024 would round to 100; two digits are shown at most, so it stays 99.
    auto withFraction = [decimalSeparator](std::int64_t whole, std::int64_t remainder, std::u16string_view unit) {
        const std::int64_t scaled = remainder * 25; // remainder * 100 / 1024 = remainder * 25 / 256
        std::int64_t h = scaled / 256;
        const std::int64_t rest = scaled % 256;
        // Ties go to the even digit: remainder 128 gives 3200 = 12 * 256 + 128 and stays 12, while
        // 384 gives 9600 = 37 * 256 + 128 and becomes 38.
        if (rest > 128 || (rest == 128 && (h % 2) == 1)) {
            ++h;
        }
        if (h > 99) {
            h = 99;
        }
        std::u16string text = Dec(whole);
        if (h > 0) {
            text.push_back(decimalSeparator);
            // Without the zero, 5 hundredths would read as 50: 1 MB and 51 KB must give "1,05 MB".
            if (h < 10) {
                text.push_back(u'0');
            }
            text += Dec(h);
        }
        text += unit;
        return text;
    };

    if (g > 0) {
        return withFraction(g, m - 1024 * g, u" GB");
    }
    if (m > 0) {
        return withFraction(m, k - 1024 * m, u" MB");
    }
    // Kilobytes carry no fraction, so 1535 bytes are "1 KB".
    if (k > 0) {
        return Dec(k) + u" KB";
    }
    return Dec(size) + u" b";
}

} // namespace velmora
