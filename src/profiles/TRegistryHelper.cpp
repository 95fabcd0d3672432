#include "profiles/TRegistryHelper.h"

#include <algorithm>
#include <cstring>

#include "base/Error.h"
#include "base/Utf.h"

namespace velmora {

namespace {

// Where the first NUL of the `units` UTF-16LE units at `p` lies from unit `i`
// on; `units` when there is none.
std::size_t NastepnyNul(const std::uint8_t* p, std::size_t i, std::size_t units) {
    while (i < units) {
        // Profile texts are long and NULs rare: four units at a time are
        // passed over while none of them is NUL (the classic test for a
        // zero lane in a word; the lanes are the units in either byte order).
        if (units - i >= 4) {
            std::uint64_t word;
            std::memcpy(&word, p + 2 * i, 8);
            if (((word - 0x0001000100010001u) & ~word & 0x8000800080008000u) == 0) {
                i += 4;
                continue;
            }
        }
        for (const std::size_t end = std::min(i + 4, units); i < end; ++i)
            if (p[2 * i] == 0 && p[2 * i + 1] == 0) return i;
    }
    return units;
}

// Calls f(first unit, unit count) for every string of the raw data, in
// order: every NUL ends a string, empty ones are skipped, a last one without
// its NUL is dropped.
template <typename F>
void KazdyNapis(std::span<const std::uint8_t> data, F f) {
    const std::size_t units = data.size() / 2;
    for (std::size_t i = 0; i < units;) {
        const std::size_t nul = NastepnyNul(data.data(), i, units);
        if (nul == units) break;
        if (nul > i) f(i, nul - i);
        i = nul + 1;
    }
}

// The bytes of `n` units from unit `od` on.
std::string_view Bajty(std::span<const std::uint8_t> data, std::size_t od, std::size_t n) {
    return {reinterpret_cast<const char*>(data.data()) + 2 * od, 2 * n};
}

// Raw reads are refused for the types the registry class maps to text or
// numbers, as the class library does.
void SprawdzTyp(const platform::RegValueInfo& info, std::u16string_view name) {
    if (info.type == platform::RegString || info.type == platform::RegExpandString || info.type == platform::RegDword)
        throw Error(u"Invalid data type for '" + std::u16string(name) + u"'");
}

} // namespace

std::optional<std::vector<std::uint8_t>> TRegistryHelper::ReadRaw(std::u16string_view name) {
    const auto info = m_key.QueryValue(name);
    if (!info || info->size == 0) return std::nullopt;
    SprawdzTyp(*info, name);
    auto data = m_key.ReadValue(name);
    if (!data || data->empty()) return std::nullopt;
    // The size the value reported bounds what is read.
    if (data->size() > info->size) data->resize(info->size);
    return data;
}

bool TRegistryHelper::ReadMultiString(std::u16string_view name, std::vector<std::u16string>& list) {
    const auto data = ReadRaw(name);
    if (!data) return false;
    KazdyNapis(*data, [&](std::size_t od, std::size_t n) {
        std::u16string napis;
        AppendUtf16LeAsUtf16(napis, Bajty(*data, od, n));
        list.push_back(std::move(napis));
    });
    return true;
}

bool TRegistryHelper::ReadMultiStringJoined(std::u16string_view name, std::u16string_view separator,
                                            std::u16string& tekst, std::vector<Miejsce>& miejsca) {
    const auto info = m_key.QueryValue(name);
    if (!info || info->size == 0) return false;
    SprawdzTyp(*info, name);
    // The data come in pieces, so the strings are not counted first: room
    // for every unit, and for a separator in place of each NUL as long as
    // the strings average 64 units (profiles run to thousands).
    const std::size_t units = info->size / 2;
    tekst.reserve(tekst.size() + units + (units / 64 + 1) * separator.size());
    const std::size_t tekstPrzed = tekst.size();
    const std::size_t miejscPrzed = miejsca.size();
    std::size_t reszta = info->size;    // the size the value reported bounds what is read
    std::size_t otwarty = tekst.size(); // where the string being read begins
    std::optional<std::uint8_t> polowa; // the first byte of a unit the last piece cut
    bool uzyte = false;
    auto dodaj = [&](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n;) {
            const std::size_t nul = NastepnyNul(p, i, n);
            AppendUtf16LeAsUtf16(tekst, {reinterpret_cast<const char*>(p) + 2 * i, 2 * (nul - i)});
            if (nul == n) break;
            if (tekst.size() > otwarty) {
                miejsca.push_back({otwarty, tekst.size() - otwarty});
                tekst += separator;
            }
            otwarty = tekst.size();
            i = nul + 1;
        }
    };
    try {
        m_key.UseValueInPieces(name, [&](std::span<const std::uint8_t> piece) {
            piece = piece.first(std::min(piece.size(), reszta));
            reszta -= piece.size();
            if (piece.empty()) return;
            uzyte = true;
            if (polowa) {
                const std::uint8_t unit[2] = {*polowa, piece[0]};
                dodaj(unit, 1);
                piece = piece.subspan(1);
                polowa.reset();
            }
            dodaj(piece.data(), piece.size() / 2);
            if (piece.size() % 2 != 0) polowa = piece.back();
        });
    } catch (...) {
        tekst.resize(tekstPrzed);
        miejsca.resize(miejscPrzed);
        throw;
    }
    tekst.resize(otwarty); // a last string without its NUL is dropped
    return uzyte;
}

bool TRegistryHelper::WriteMultiString(std::u16string_view name, const std::vector<std::u16string>& list) {
    const std::vector<std::uint8_t> data = MultiStringBytes(list);
    return m_key.WriteValue(name, platform::RegMultiString, data.data(), data.size());
}

std::vector<std::uint8_t> TRegistryHelper::MultiStringBytes(const std::vector<std::u16string>& list) {
    std::size_t units = 1;
    for (const auto& item : list) units += item.size() + 1;
    std::vector<std::uint8_t> data;
    data.reserve(units * 2);
    for (const auto& item : list) {
        for (char16_t c : item) {
            data.push_back(static_cast<std::uint8_t>(c & 0xFF));
            data.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

} // namespace velmora
