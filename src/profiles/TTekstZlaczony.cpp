/*
 * Holds a text at one byte per UTF-16 unit while Windows-1250 can represent it exactly, and as
 * UTF-16 otherwise. m_szeroki tells which of the two strings is in use. Dopisz refuses a block the
 * narrow form cannot hold; after Poszerz the same block can be appended. Nothing here turns a wide
 * text narrow again.
 */
#include "profiles/TTekstZlaczony.h"

#include <algorithm>
#include <bit>

#include "base/Utf.h"
#include "xml/TzuXMLText.h"

namespace velmora {

TTekstZlaczony::TTekstZlaczony(std::u16string_view tekst) {
    // The units in memory are UTF-16 LE on a little-endian machine; any
    // other keeps the text wide.
    m_bajty.resize(tekst.size());
    if (std::endian::native == std::endian::little &&
        Utf16LeToCp1250Exact(reinterpret_cast<const unsigned char*>(tekst.data()), tekst.size(), m_bajty.data()))
        return;
    m_bajty.clear();
    m_znaki.assign(tekst);
    m_szeroki = true;
}

// An `od` past the end is clamped, since substr would throw; the result is then empty.
std::u16string TTekstZlaczony::Szeroki(std::size_t od, std::size_t n) const {
    if (m_szeroki) return std::u16string(Znaki().substr(std::min(od, m_znaki.size()), n));
    return Cp1250ToUtf16(Bajty().substr(std::min(od, m_bajty.size()), n));
}

void TTekstZlaczony::reserve(std::size_t n) {
    if (m_szeroki)
        m_znaki.reserve(n);
    else
        m_bajty.reserve(n);
}

void* TTekstZlaczony::Wolne() noexcept {
    return m_szeroki ? static_cast<void*>(m_znaki.data() + m_znaki.size())
                     : static_cast<void*>(m_bajty.data() + m_bajty.size());
}

// Counted in bytes: with room for 40 more units, 80 when wide, 40 when narrow.
std::size_t TTekstZlaczony::WolneBajty() const noexcept {
    return m_szeroki ? (m_znaki.capacity() - m_znaki.size()) * sizeof(char16_t) : m_bajty.capacity() - m_bajty.size();
}

void TTekstZlaczony::Skroc(std::size_t n) {
    if (n >= size()) return;
    if (m_szeroki)
        m_znaki.resize(n);
    else
        m_bajty.resize(n);
}

// False leaves the text as it was, the trial growth undone.
bool TTekstZlaczony::Dopisz(const std::uint8_t* utf16le, std::size_t n) {
    if (m_szeroki) {
        AppendUtf16LeAsUtf16(m_znaki, {reinterpret_cast<const char*>(utf16le), 2 * n});
        return true;
    }
    const std::size_t old = m_bajty.size();
    m_bajty.resize(old + n);
    if (Utf16LeToCp1250Exact(utf16le, n, m_bajty.data() + old)) return true;
    m_bajty.resize(old);
    return false;
}

void TTekstZlaczony::Poszerz() {
    if (m_szeroki) return;
    // The room stays, so that the rest of the text does not move it again.
    m_znaki.reserve(m_bajty.capacity());
    m_znaki.append(Cp1250ToUtf16(m_bajty));
    // The swap frees the narrow buffer; clear() would usually keep its capacity.
    std::string().swap(m_bajty);
    m_szeroki = true;
}

} // namespace velmora
