#include "platform/Collation.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velmora::platform {

namespace {

// The base letter of each character from U+00C0 to U+017F; '?' for those
// that are not letters or have no Latin base (they sort by code point).
constexpr std::u16string_view kPodstawy =
    u"AAAAAAACEEEEIIIIDNOOOOO?OUUUUY?s"
    u"aaaaaaaceeeeiiiidnooooo?ouuuuy?y"
    u"AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGg"
    u"GgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlL"
    u"lLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSs"
    u"SsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(kPodstawy.size() == 0x180 - 0xC0);

// Polish letters of their own: the place after the base letter (1, or 2 for
// "ż", which follows "ź").
int PolskaLitera(char16_t c) {
    // Ą ą Ć ć Ę ę Ł ł Ń ń Ó ó Ś ś Ź ź
    constexpr std::u16string_view kPoPodstawie =
        u"\u0104\u0105\u0106\u0107\u0118\u0119\u0141\u0142\u0143\u0144\u00D3\u00F3\u015A\u015B\u0179\u017A";
    if (c == u'\u017B' || c == u'\u017C') return 2; // Ż ż
    return kPoPodstawie.find(c) != std::u16string_view::npos ? 1 : 0;
}

struct Wagi {
    std::uint32_t litera; // primary: the letter, digit or sign
    std::uint32_t akcent; // secondary: 0, or the accented character
    std::uint32_t wielka; // tertiary: 1 for upper case
};

Wagi Waga(char16_t c) {
    constexpr std::uint32_t kZnaki = 10, kCyfry = 500, kLitery = 1000, kInne = 2000;
    if (c == u' ' || c == u'\t' || c == u'\u00A0') return {1, 0, 0};
    if (c >= u'0' && c <= u'9') return {kCyfry + (c - u'0'), 0, 0};
    char16_t baza = 0;
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
        baza = c;
    else if (c >= 0xC0 && c < 0x180 && kPodstawy[c - 0xC0] != u'?')
        baza = kPodstawy[c - 0xC0];
    if (baza == 0) return {c < 0xC0 ? kZnaki + c : kInne + c, 0, 0};
    const bool wielka = baza <= u'Z';
    const auto litera = static_cast<std::uint32_t>((wielka ? baza - u'A' : baza - u'a'));
    const int polska = PolskaLitera(c);
    const bool akcent = polska == 0 && c != baza;
    // The table keeps the case: an upper-case base means an upper-case letter.
    return {kLitery + litera * 3 + static_cast<std::uint32_t>(polska), akcent ? c : 0u, wielka ? 1u : 0u};
}

int Porownaj(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

} // namespace

int CollateNames(std::u16string_view a, std::u16string_view b) {
    std::array<std::vector<std::uint32_t>, 3> wa, wb;
    auto zbierz = [](std::u16string_view s, std::array<std::vector<std::uint32_t>, 3>& w) {
        for (auto& v : w) v.reserve(s.size());
        for (char16_t c : s) {
            const Wagi x = Waga(c);
            w[0].push_back(x.litera);
            w[1].push_back(x.akcent);
            w[2].push_back(x.wielka);
        }
    };
    zbierz(a, wa);
    zbierz(b, wb);
    for (std::size_t poziom = 0; poziom < 3; ++poziom)
        if (int r = Porownaj(wa[poziom], wb[poziom])) return r;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

} // namespace velmora::platform
