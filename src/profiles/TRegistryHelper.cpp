#include "profiles/TRegistryHelper.h"

#include <algorithm>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/Memory.h"

namespace velmora {

namespace {

// Calls f(first unit, unit count) for every string of the raw data, in
// order: every NUL ends a string, empty ones are skipped, a last one without
// its NUL is dropped.
template <typename F>
void KazdyNapis(std::span<const std::uint8_t> data, F f) {
    const std::size_t units = data.size() / 2;
    for (std::size_t i = 0; i < units;) {
        const std::size_t nul = FindNulUnit(data.data(), i, units);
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

// Units of joined text from which its room is worth large pages.
constexpr std::uint64_t kDuzyTekst = std::uint64_t{2} << 20;

// The strings of a multi-string value handed over in pieces, joined as
// ReadMultiStringJoined gives them.
class TRegistryHelper::Zlaczenie {
public:
    Zlaczenie(std::u16string_view separator, TTekstZlaczony& tekst, std::vector<Miejsce>& miejsca,
              ICzytelnikZlaczenia* czytelnik = nullptr)
        : m_czytelnik(czytelnik),
          m_separator(separator),
          m_separatorLe(Utf16Le(separator)),
          m_tekst(tekst),
          m_miejsca(miejsca),
          m_tekstPrzed(tekst.size()),
          m_miejscPrzed(miejsca.size()),
          m_otwarty(tekst.size()) {}

    platform::RegValueHandOver Odbior(std::u16string_view name) {
        return {name, [this, name](std::uint32_t type, std::uint64_t room) { Poczatek(name, type, room); },
                [this](std::span<const std::uint8_t> piece) { Kawalek(piece); }};
    }

    // Whether there were data; a last string without its NUL is dropped.
    bool Koniec() {
        m_tekst.Skroc(m_otwarty);
        return m_uzyte;
    }

    void Cofnij() {
        std::unique_lock<std::mutex> wstrzymany;
        if (m_czytelnik) wstrzymany = m_czytelnik->Wstrzymaj();
        CofnijTekst();
    }

private:
    void CofnijTekst() {
        m_tekst.Skroc(m_tekstPrzed);
        m_miejsca.resize(m_miejscPrzed);
    }

    void Poczatek(std::u16string_view name, std::uint32_t type, std::uint64_t room) {
        std::unique_lock<std::mutex> wstrzymany;
        if (m_czytelnik) wstrzymany = m_czytelnik->Wstrzymaj();
        m_name = name;
        m_typ = type;
        CofnijTekst();
        m_otwarty = m_tekst.size();
        m_polowa.reset();
        m_uzyte = false;
        // The data come in pieces, so the strings are not counted first: room
        // for every unit, and for a separator in place of each NUL as long as
        // the strings average 64 units (profiles run to thousands).
        const std::uint64_t units = room / 2;
        const std::uint64_t want = m_tekst.size() + units + (units / 64 + 1) * m_separator.size();
        if (want >= std::u16string().max_size()) return;
        m_tekst.reserve(static_cast<std::size_t>(want));
        // Hundreds of profiles fill megabytes at once; page by page that is
        // thousands of faults, a good part of the program's start.
        if (want >= kDuzyTekst) platform::AdviseLargeBuffer(m_tekst.Wolne(), m_tekst.WolneBajty());
    }

    void Kawalek(std::span<const std::uint8_t> piece) {
        if (piece.empty()) return;
        // As for a raw read: an empty value of any type reads as none.
        if (!m_uzyte) SprawdzTyp({m_typ, 0}, m_name);
        m_uzyte = true;
        if (m_polowa) {
            const std::uint8_t unit[2] = {*m_polowa, piece[0]};
            Dodaj(unit, 1);
            piece = piece.subspan(1);
            m_polowa.reset();
        }
        Dodaj(piece.data(), piece.size() / 2);
        if (piece.size() % 2 != 0) m_polowa = piece.back();
        // The string being read may still be dropped at the end.
        if (m_czytelnik) m_tekst.Odwiedz([this](auto tekst) { m_czytelnik->Gotowe(tekst.substr(0, m_otwarty)); });
    }

    // Room for `n` more units. Moving the text makes its reader start again,
    // which the room reserved at the start spares all but texts of very
    // short strings.
    void Zapewnij(std::size_t n) {
        if (!m_czytelnik || m_tekst.capacity() - m_tekst.size() >= n) return;
        const std::unique_lock<std::mutex> wstrzymany = m_czytelnik->Wstrzymaj();
        m_tekst.reserve(std::max(m_tekst.size() + n, 2 * m_tekst.capacity()));
    }

    void Dodaj(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n;) {
            const std::size_t nul = FindNulUnit(p, i, n);
            Zapewnij(nul - i + m_separator.size());
            Dopisz(p + 2 * i, nul - i);
            if (nul == n) break;
            if (m_tekst.size() > m_otwarty) {
                m_miejsca.push_back({m_otwarty, m_tekst.size() - m_otwarty});
                Dopisz(reinterpret_cast<const std::uint8_t*>(m_separatorLe.data()), m_separator.size());
            }
            m_otwarty = m_tekst.size();
            i = nul + 1;
        }
    }

    void Dopisz(const std::uint8_t* p, std::size_t n) {
        if (m_tekst.Dopisz(p, n)) return;
        // A character the code page cannot hold: the text becomes UTF-16,
        // which moves it.
        std::unique_lock<std::mutex> wstrzymany;
        if (m_czytelnik) wstrzymany = m_czytelnik->Wstrzymaj();
        m_tekst.Poszerz();
        m_tekst.Dopisz(p, n);
    }

    static std::string Utf16Le(std::u16string_view text) {
        std::string bytes;
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return bytes;
    }

    ICzytelnikZlaczenia* m_czytelnik;
    std::u16string_view m_separator;
    const std::string m_separatorLe;
    std::u16string_view m_name;
    std::uint32_t m_typ = 0;
    TTekstZlaczony& m_tekst;
    std::vector<Miejsce>& m_miejsca;
    const std::size_t m_tekstPrzed;
    const std::size_t m_miejscPrzed;
    std::size_t m_otwarty;                // where the string being read begins
    std::optional<std::uint8_t> m_polowa; // the first byte of a unit the last piece cut
    bool m_uzyte = false;
};

bool TRegistryHelper::ReadMultiStringJoined(std::u16string_view name, std::u16string_view separator,
                                            TTekstZlaczony& tekst, std::vector<Miejsce>& miejsca) {
    Zlaczenie z(separator, tekst, miejsca);
    try {
        if (!m_key.HandOver(z.Odbior(name))) return false;
    } catch (...) {
        z.Cofnij();
        throw;
    }
    return z.Koniec();
}

std::unique_ptr<platform::IRegistryKey> TRegistryHelper::OpenKeyJoined(
    platform::IRegistry& registry, std::u16string_view path, std::u16string_view name, std::u16string_view separator,
    TTekstZlaczony& tekst, std::vector<Miejsce>& miejsca, ICzytelnikZlaczenia* czytelnik) {
    Zlaczenie z(separator, tekst, miejsca, czytelnik);
    std::unique_ptr<platform::IRegistryKey> key;
    try {
        key = registry.OpenKeyAndHandOver(path, z.Odbior(name));
    } catch (...) {
        z.Cofnij();
        throw;
    }
    z.Koniec();
    return key;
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
