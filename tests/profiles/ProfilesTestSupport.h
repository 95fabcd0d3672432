#pragma once

// Helpers of the profile tests: stores filled as Simplify3D fills them,
// profile file bytes taken apart independently of the XML library, and a
// deep comparison of trees.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/Utf.h"
#include "platform/RegFileStore.h"
#include "profiles/TRegistryHelper.h"
#include "profiles/TS3DProfile.h"

namespace velmora::profiles_test {

// A registry that reads as the store it wraps but refuses the key for
// writing, or the writes of one value (empty: of every value), as a registry
// without write access does.
struct RefusingRegistry : platform::IRegistry {
    struct Key : platform::IRegistryKey {
        std::unique_ptr<platform::IRegistryKey> inner;
        std::u16string refused;
        std::optional<platform::RegValueInfo> QueryValue(std::u16string_view n) override {
            return inner->QueryValue(n);
        }
        std::optional<std::vector<std::uint8_t>> ReadValue(std::u16string_view n) override {
            return inner->ReadValue(n);
        }
        bool WriteValue(std::u16string_view n, std::uint32_t type, const std::uint8_t* data,
                        std::size_t size) override {
            if (refused.empty() || n == refused) return false;
            return inner->WriteValue(n, type, data, size);
        }
    };
    RefusingRegistry(platform::IRegistry& store, bool refuseKey, std::u16string refusedValue = {})
        : inner(store), refuseKey(refuseKey), refusedValue(std::move(refusedValue)) {}
    std::unique_ptr<platform::IRegistryKey> OpenKeyReadOnly(std::u16string_view path) override {
        return inner.OpenKeyReadOnly(path);
    }
    std::unique_ptr<platform::IRegistryKey> CreateKey(std::u16string_view path) override {
        if (refuseKey) return nullptr;
        auto key = std::make_unique<Key>();
        key->inner = inner.CreateKey(path);
        key->refused = refusedValue;
        return key;
    }
    platform::IRegistry& inner;
    bool refuseKey;
    std::u16string refusedValue;
};

inline std::vector<std::uint8_t> Bytes16(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

inline std::u16string FromUtf16Le(std::string_view bytes) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

// "profileDatabaseContents" as Simplify3D writes it: one text per profile.
inline void WriteContents(platform::IRegistry& store, const std::vector<std::u16string>& texts) {
    auto key = store.CreateKey(kKluczS3D);
    ASSERT_TRUE(key);
    ASSERT_TRUE(TRegistryHelper(*key).WriteMultiString(kWartoscProfile, texts));
}

// The N bytes after every "<&Profil>" + length of a profile file.
inline std::vector<std::string> EmbeddedProfiles(const std::string& file) {
    std::vector<std::string> out;
    const auto open = Bytes16(u"<&Profil>");
    const auto close = Bytes16(u"</Profil>");
    const std::string openTag(open.begin(), open.end()), closeTag(close.begin(), close.end());
    std::size_t pos = 0;
    while ((pos = file.find(openTag, pos)) != std::string::npos) {
        pos += openTag.size();
        if (pos + 4 > file.size()) break;
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(file[pos + i]);
        pos += 4;
        out.push_back(file.substr(pos, n));
        pos += n;
        EXPECT_EQ(file.compare(pos, closeTag.size(), closeTag), 0) << "no end tag behind the stored length";
    }
    return out;
}

// A profile file whose entries hold exactly the given texts (each as
// UTF-16 with its byte-order mark; nullopt: an ordinary element instead of
// a byte block), written by the library as ZapiszDoPliku writes it.
inline std::string ProfileFileOf(const std::vector<std::optional<std::u16string>>& entries) {
    TzuXML doc(false);
    TzuXMLNode& root = doc.ByName(u"Velmora");
    for (const auto& e : entries) {
        if (!e) {
            root.Append(u"Other", u"x");
            continue;
        }
        const auto bytes = Bytes16(u"\uFEFF" + *e);
        root.Append(u"Profil", nByteData)->ByteStream().Write(bytes.data(), bytes.size());
    }
    return doc.SaveToBytes(false);
}

struct DamagedFile {
    const char* what;
    std::string bytes;
    std::vector<int> damagedEntries;
};

// Profile files that must be refused as a whole, each with the entries that
// are no whole profile. `good(name)` gives the text of a whole profile.
template <typename Good>
std::vector<DamagedFile> DamagedProfileFiles(Good good) {
    const std::u16string decl = u"<?xml version=\"1.0\"?>\n";
    std::u16string deep = decl + u"<profile name=\"Deep\">";
    for (int i = 0; i <= TzuXML::MaxDepth; ++i) deep += u"<a>";
    for (int i = 0; i <= TzuXML::MaxDepth; ++i) deep += u"</a>";
    deep += u"</profile>";
    const std::string whole = ProfileFileOf({good(u"A"), good(u"B")});
    // The byte-order mark, "<&Profil>" and the length precede the document.
    const std::size_t secondEntry = whole.rfind(std::string("<\0&\0P\0", 6));
    return {
        {"an entry cut short", ProfileFileOf({good(u"A"), good(u"B").substr(0, 30), good(u"C")}), {1}},
        {"an entry that is not a profile", ProfileFileOf({decl + u"<other name=\"X\"/>", good(u"B")}), {0}},
        {"an entry with a NUL character",
         ProfileFileOf({good(u"A"), u"<?xml?><profile name=\"N" + std::u16string(1, u'\0') + u"\"/>"}),
         {1}},
        {"an entry nested too deep", ProfileFileOf({deep, good(u"B")}), {0}},
        {"an attribute that is not XML", ProfileFileOf({good(u"A"), decl + u"<profile name=B/>"}), {1}},
        {"an ordinary element among the entries", ProfileFileOf({good(u"A"), std::nullopt}), {1}},
        {"an entry that swallowed the start of the next",
         ProfileFileOf({good(u"A") + u"\r\n<&Profil>", good(u"B")}),
         {0}},
        {"the file cut inside its second entry", whole.substr(0, secondEntry + 40), {1}},
        {"the file cut before its last end tag", whole.substr(0, whole.size() - 10), {}},
    };
}

inline void ExpectSameNode(const TzuXMLNode& a, const TzuXMLNode& b, const std::string& path) {
    const std::string here = path + "/" + Utf16ToUtf8(a.Name());
    ASSERT_EQ(Utf16ToUtf8(a.Name()), Utf16ToUtf8(b.Name())) << here;
    EXPECT_EQ(a.NodeType(), b.NodeType()) << here;
    EXPECT_EQ(Utf16ToUtf8(a.ValueRAW()), Utf16ToUtf8(b.ValueRAW())) << here;
    ASSERT_EQ(a.Attr().Count(), b.Attr().Count()) << here;
    for (int i = 0; i < a.Attr().Count(); ++i) {
        EXPECT_EQ(Utf16ToUtf8(a.Attr().AttrByIndex(i)->Name()), Utf16ToUtf8(b.Attr().AttrByIndex(i)->Name())) << here;
        EXPECT_EQ(Utf16ToUtf8(a.Attr().AttrByIndex(i)->ValueRAW()), Utf16ToUtf8(b.Attr().AttrByIndex(i)->ValueRAW()))
            << here;
    }
    ASSERT_EQ(a.Count(), b.Count()) << here;
    for (int i = 0; i < a.Count(); ++i) ExpectSameNode(*a.NodeByIndex(i), *b.NodeByIndex(i), here);
}

inline void ExpectSameTree(const TzuXML& a, const TzuXML& b) { ExpectSameNode(a.MainNode(), b.MainNode(), ""); }

inline std::vector<std::string> FolderEntries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The name attribute of the profile element, read from the text without the
// XML library.
inline std::u16string ProfileNameOf(const std::u16string& text) {
    const std::string utf8 = Utf16ToUtf8(text);
    static const std::regex re("<profile\\b[^>]*?\\sname=\"([^\"]*)\"", std::regex::icase);
    std::smatch m;
    if (!std::regex_search(utf8, m, re)) return {};
    std::string v = m[1].str();
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (auto [from, to] : entities)
        for (std::size_t p; (p = v.find(from)) != std::string::npos;) v.replace(p, std::strlen(from), to);
    return Utf8ToUtf16(v);
}

} // namespace velmora::profiles_test
