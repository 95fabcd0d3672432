#include "profiles/TPlikFff.h"

#include <array>
#include <unordered_set>

#include "base/Utf.h"
#include "profiles/TS3DProfile.h"
#include "xml/TzuXML.h"

namespace velmora {

namespace {

#ifdef _WIN32
constexpr std::u16string_view kNowaLinia = u"\r\n";
#else
constexpr std::u16string_view kNowaLinia = u"\n";
#endif

// Room for " (999)" and the extension within what file systems take (255
// UTF-16 units on NTFS, 255 bytes on most Unix file systems) and short
// enough for ordinary folder paths on Windows.
constexpr std::size_t kMaksJednostek = 120;
constexpr std::size_t kMaksBajtowUtf8 = 200;

// A surrogate without its other half becomes U+FFFD, as the UTF-8 decoder
// does with a broken sequence: the text then says the same in every
// encoding it is written in.
std::u16string Utf16(std::u16string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            text[i] = u'\uFFFD';
    }
    return text;
}

std::u16string Dekoduj(std::string_view bytes) {
    switch (DetectBom(bytes)) {
    case Bom::Utf8:
        return Utf8ToUtf16(bytes.substr(3));
    case Bom::Utf16Le:
        return Utf16(Utf16LeToU16(bytes.substr(2)));
    case Bom::Utf16Be:
        return Utf16(Utf16BeToU16(bytes.substr(2)));
    case Bom::None:
        break;
    }
    // UTF-16 without a mark: the text begins with "<" (or a blank), so one
    // of its first two bytes is zero.
    if (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0) return Utf16(Utf16LeToU16(bytes));
    if (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] != 0) return Utf16(Utf16BeToU16(bytes));
    bool whole = true;
    std::u16string text = Utf8ToUtf16(bytes, whole);
    if (whole) return text;
    return Cp1250ToUtf16(bytes);
}

// XML's own line-end rule: CR LF and a lone CR read as LF, so that a file
// reads the same whichever line ends it was written with.
void NormalizujKonceLinii(std::u16string& text) {
    if (text.find(u'\r') == std::u16string::npos) return;
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            text[out++] = u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

bool JestDeklaracja(const TzuXMLNode& node) { return node.NodeType() == nSpec && node.Name() == u"xml"; }

bool ZnakZakazany(char16_t c) {
    return c < 0x20 || c == 0x7F || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos;
}

bool NazwaUrzadzenia(std::u16string_view stem) {
    static constexpr std::array<std::u16string_view, 6> kProste = {u"CON", u"PRN",    u"AUX",
                                                                   u"NUL", u"CONIN$", u"CONOUT$"};
    const std::u16string upper = AsciiUpper(stem);
    for (auto n : kProste)
        if (upper == n) return true;
    // COM0-9 and LPT0-9, also with the superscript digits ¹ ² ³.
    if (upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT"))) {
        const char16_t d = upper[3];
        return (d >= u'0' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
    }
    return false;
}

// A name that XML allows: not empty, none of the characters that end or
// split a name. The reader takes more than that from text that is not XML,
// and such a tree would not read back from the file it is written to.
bool DobraNazwa(std::u16string_view name) {
    // Checked for every element and attribute of every file read: a table.
    static constexpr auto kZle = [] {
        std::array<bool, 128> t{};
        for (int c = 0; c <= ' '; ++c) t[c] = true;
        for (char c : std::string_view("/<>=\"'&?!")) t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    if (name.empty()) return false;
    for (char16_t c : name)
        if (c < 128 && kZle[c]) return false;
    return true;
}

bool SameDobreNazwy(const TzuXMLNode& element) {
    std::vector<const TzuXMLNode*> pending{&element};
    while (!pending.empty()) {
        const TzuXMLNode* node = pending.back();
        pending.pop_back();
        if (node->NodeType() == nNormal && !DobraNazwa(node->Name())) return false;
        for (int i = 0; i < node->Attr().Count(); ++i)
            if (!DobraNazwa(node->Attr().AttrByIndex(i)->Name())) return false;
        for (int i = 0; i < node->Count(); ++i) pending.push_back(node->NodeByIndex(i));
    }
    return true;
}

} // namespace

std::unique_ptr<TS3DProfil> TPlikFff::Czytaj(std::string_view bytes) {
    std::u16string text = Dekoduj(bytes);
    // XML has no place for U+0000 at all.
    if (text.find(u'\0') != std::u16string::npos) return nullptr;
    NormalizujKonceLinii(text);
    auto profil = std::make_unique<TS3DProfil>();
    TzuXML& doc = profil->Xml();
    if (!doc.LoadFromString(text, true)) return nullptr;

    // One element, named "profile", whole; the declaration kept (the first
    // one), everything else at the top left out.
    const TzuXMLNode* element = nullptr;
    std::u16string wersja = u"1.0";
    bool deklaracja = false;
    for (int i = 0; i < doc.Count(); ++i) {
        const TzuXMLNode& node = *doc.NodeByIndex(i);
        if (node.NodeType() == nNormal) {
            if (element) return nullptr;
            element = &node;
        } else if (JestDeklaracja(node) && !deklaracja) {
            deklaracja = true;
            wersja = node.Attr().AttrValueStrDf(u"version", u"1.0");
        }
    }
    if (!element || AsciiUpper(element->Name()) != u"PROFILE" || !element->HasEndTag() || !SameDobreNazwy(*element))
        return nullptr;
    for (int i = doc.Count() - 1; i >= 0; --i)
        if (doc.NodeByIndex(i)->NodeType() != nNormal) doc.Delete(i);
    auto info = std::make_unique<TzuXMLNode>(u"xml", nSpec);
    info->Attr().Append(u"version", wersja.empty() ? u"1.0" : wersja);
    doc.Add(std::move(info));
    doc.MainNode().MoveToIndex(doc.NodeByIndex(1), 0);
    return profil;
}

std::string TPlikFff::Tekst(TS3DProfil& profil) {
    TzuXMLBuildConfig config;
    config.Unicode = true;
    config.IndentStr = u"  ";
    config.NewLineStr = kNowaLinia;
    config.SaveEmptyNode = true;
    config.SaveEmptyAttr = true;
    config.UseShortNode = false;
    config.AddInfoNode = false;
    TzuMemoryStream stream;
    TzuXML& doc = profil.Xml();
    for (int i = 0; i < doc.Count(); ++i) {
        TzuXMLNode& node = *doc.NodeByIndex(i);
        if (!JestDeklaracja(node)) node.SaveToStream(stream, config);
    }
    std::string text = "<?xml version=\"1.0\"?>" + Utf16ToUtf8(kNowaLinia);
    text += Utf16ToUtf8(Utf16LeToU16(stream.Data()));
    return text;
}

std::u16string TPlikFff::NazwaPliku(std::u16string_view nazwaProfilu) {
    std::u16string s;
    s.reserve(nazwaProfilu.size());
    for (std::size_t i = 0; i < nazwaProfilu.size(); ++i) {
        const char16_t c = nazwaProfilu[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < nazwaProfilu.size() && nazwaProfilu[i + 1] >= 0xDC00 && nazwaProfilu[i + 1] <= 0xDFFF) {
            s += c;
            s += nazwaProfilu[++i];
        } else {
            s += (ZnakZakazany(c) || high || low) ? u'_' : c;
        }
    }
    // Shortened by whole characters.
    while (s.size() > kMaksJednostek || Utf16ToUtf8(s).size() > kMaksBajtowUtf8) {
        const bool para = s.size() >= 2 && s.back() >= 0xDC00 && s.back() <= 0xDFFF;
        s.resize(s.size() - (para ? 2 : 1));
    }
    for (std::size_t i = s.size(); i > 0 && (s[i - 1] == u'.' || s[i - 1] == u' '); --i) s[i - 1] = u'_';
    if (s.empty()) return u"Bez nazwy";
    // Windows takes the part before the first dot, without its trailing
    // blanks, as the device name.
    std::size_t stem = s.find(u'.');
    if (stem == std::u16string::npos) stem = s.size();
    while (stem > 0 && s[stem - 1] == u' ') --stem;
    if (NazwaUrzadzenia(std::u16string_view(s).substr(0, stem))) s.insert(stem, u"_");
    return s;
}

std::vector<std::u16string> TPlikFff::NazwyPlikow(const std::vector<std::u16string>& nazwyProfili) {
    std::vector<std::u16string> out;
    out.reserve(nazwyProfili.size());
    std::unordered_set<std::u16string> zajete;
    for (const auto& nazwa : nazwyProfili) {
        const std::u16string baza = NazwaPliku(nazwa);
        std::u16string plik = baza + std::u16string(kRozszerzenie);
        for (int n = 2; !zajete.insert(UpperName(plik)).second; ++n)
            plik = baza + u" (" + AsciiToU16(std::to_string(n)) + u")" + std::u16string(kRozszerzenie);
        out.push_back(std::move(plik));
    }
    return out;
}

} // namespace velmora
