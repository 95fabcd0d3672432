#pragma once

// Helpers of the profile tests: stores filled as Simplify3D fills them,
// profile file bytes taken apart independently of the XML library, and a
// deep comparison of trees.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/Utf.h"
#include "platform/RegFileStore.h"
#include "profiles/TRegistryHelper.h"
#include "profiles/TS3DProfile.h"

namespace velmora::profiles_test {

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
