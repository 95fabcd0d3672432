// The order of names in the user's language.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/Utf.h"
#include "platform/Collation.h"

namespace velmora::platform {
namespace {

// Reversing the input first means that names the comparison wrongly calls equal are unlikely to
// come out in the expected order merely because they were listed so.
std::vector<std::string> Sorted(std::vector<std::u16string> names) {
    std::reverse(names.begin(), names.end());
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return CollateNames(a, b) < 0; });
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(Utf16ToUtf8(n));
    return out;
}

// What holds in every language: letters before case, a total order.
TEST(CollateNames, CaseDecidesOnlyBetweenOtherwiseEqualNames) {
    // By code units "Apple 2" and "Banana" would precede "apple". Here "apple" comes first as the
    // shorter text, and lower case goes first only between "banana" and "Banana".
    EXPECT_EQ(Sorted({u"apple", u"Banana", u"banana", u"cherry", u"Apple 2", u"PLA 1.75"}),
              (std::vector<std::string>{"apple", "Apple 2", "banana", "Banana", "cherry", "PLA 1.75"}));
    EXPECT_EQ(CollateNames(u"Same", u"Same"), 0);
    EXPECT_NE(CollateNames(u"a", u"A"), 0);
    // Swapping the arguments must flip the sign, as std::sort relies on a consistent order.
    EXPECT_EQ(CollateNames(u"a", u"A"), -CollateNames(u"A", u"a"));
}

#ifndef _WIN32
// Windows takes the user's locale; elsewhere the rules are Polish.
TEST(CollateNames, PolishLettersFollowTheirBaseLetter) {
    EXPECT_EQ(Sorted({u"Zabrze", u"\u0141\u00F3d\u017A", u"Lublin", u"\u0142owicz", u"\u0141ask", u"M\u0142awa",
                      u"lublin", u"\u017Bory", u"\u0179r\u00F3d\u0142o", u"zamek", u"\u015Aroda", u"Sopot",
                      u"\u0106wik", u"Czersk", u"Cieszyn"}),
              (std::vector<std::string>{"Cieszyn", "Czersk", "\xC4\x86wik", "lublin", "Lublin",
                                        "\xC5\x81"
                                        "ask",
                                        "\xC5\x82owicz",
                                        "\xC5\x81\xC3\xB3"
                                        "d\xC5\xBA",
                                        "M\xC5\x82"
                                        "awa",
                                        "Sopot", "\xC5\x9Aroda", "Zabrze", "zamek",
                                        "\xC5\xB9r\xC3\xB3"
                                        "d\xC5\x82o",
                                        "\xC5\xBBory"}));
}

TEST(CollateNames, OtherAccentsOnlyDecideBetweenOtherwiseEqualNames) {
    EXPECT_EQ(Sorted({u"M\u00FCller", u"Muller", u"Mumin", u"caf\u00E9", u"cafe", u"cafes", u"10 mm", u" lead",
                      u"(draft)", u"\u0416uk"}),
              (std::vector<std::string>{" lead", "(draft)", "10 mm", "cafe", "caf\xC3\xA9", "cafes", "Muller",
                                        "M\xC3\xBCller", "Mumin", "\xD0\x96uk"}));
}
#endif

} // namespace
} // namespace velmora::platform
