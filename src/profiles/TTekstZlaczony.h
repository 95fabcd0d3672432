#pragma once
// The joined strings of a registry value, as the profile import keeps them.
// Simplify3D's profiles hold the characters of the Windows-1250 code page,
// so the text is kept as that code page's bytes: half the memory of UTF-16,
// which for hundreds of profiles is megabytes that the program's start no
// longer has to fill. From the first character the code page cannot hold
// on, the whole text is UTF-16.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

class TTekstZlaczony {
public:
    TTekstZlaczony() = default;
    explicit TTekstZlaczony(std::u16string_view tekst);

    // Narrow: the text is Bajty(), in Windows-1250; wide: it is Znaki().
    bool Waski() const noexcept { return !m_szeroki; }
    std::string_view Bajty() const noexcept { return m_bajty; }
    std::u16string_view Znaki() const noexcept { return m_znaki; }
    std::size_t size() const noexcept { return m_szeroki ? m_znaki.size() : m_bajty.size(); }
    // `n` characters from `od` on (fewer at the end), as UTF-16.
    std::u16string Szeroki(std::size_t od = 0, std::size_t n = std::u16string::npos) const;
    // f of the text in the form it has: Bajty() or Znaki().
    template <typename F>
    decltype(auto) Odwiedz(F&& f) const {
        return m_szeroki ? f(Znaki()) : f(Bajty());
    }

    // --- making it ---
    // Room for `n` characters in all, and where the room not yet used lies.
    void reserve(std::size_t n);
    std::size_t capacity() const noexcept { return m_szeroki ? m_znaki.capacity() : m_bajty.capacity(); }
    void* Wolne() noexcept;
    std::size_t WolneBajty() const noexcept;
    // Only ever shortens.
    void Skroc(std::size_t n);
    // Appends `n` UTF-16 LE units. False, with nothing appended, when the
    // text is narrow and one of them is no character of the code page.
    bool Dopisz(const std::uint8_t* utf16le, std::size_t n);
    // The text becomes UTF-16, with at least the room it had.
    void Poszerz();

private:
    std::string m_bajty;
    std::u16string m_znaki;
    bool m_szeroki = false;
};

} // namespace velmora
