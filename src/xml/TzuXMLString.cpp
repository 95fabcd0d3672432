#include "xml/TzuXMLString.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "xml/TzuXMLNodePool.h"

namespace velmora {

char16_t* TzuXMLString::Allocate(size_type n) {
    if (n >= SIZE_MAX / sizeof(char16_t) - 1) throw std::bad_alloc();
    if (m_arena) return static_cast<char16_t*>(m_arena->Allocate((n + 1) * sizeof(char16_t), alignof(char16_t)));
    return new char16_t[n + 1];
}

void TzuXMLString::Adopt(char16_t* room, size_type capacity) noexcept {
    if (OwnsHeap()) delete[] m_data;
    m_data = room;
    m_capacity = capacity;
}

void TzuXMLString::assign(std::u16string_view text) {
    const size_type n = text.size();
    if (n <= m_capacity && m_capacity != 0) {
        // The text may be a part of this one: moved, not copied.
        char16_t* room = const_cast<char16_t*>(m_data);
        if (n != 0) std::memmove(room, text.data(), n * sizeof(char16_t));
        room[n] = u'\0';
        m_size = n;
        return;
    }
    if (n == 0) {
        clear();
        return;
    }
    // Copied before the old room, which it may lie in, is given up.
    char16_t* room = Allocate(n);
    std::memcpy(room, text.data(), n * sizeof(char16_t));
    room[n] = u'\0';
    Adopt(room, n);
    m_size = n;
}

void TzuXMLString::append(std::u16string_view text) {
    const size_type n = text.size();
    if (n == 0) return;
    if (n > m_capacity - m_size) {
        Regrow(n, text);
        return;
    }
    char16_t* room = const_cast<char16_t*>(m_data);
    std::memmove(room + m_size, text.data(), n * sizeof(char16_t));
    m_size += n;
    room[m_size] = u'\0';
}

char16_t* TzuXMLString::Extend(size_type n) {
    const size_type at = m_size;
    if (n == 0) return const_cast<char16_t*>(m_data) + at;
    if (n > m_capacity - m_size) {
        Regrow(n, {});
    } else {
        m_size += n;
        const_cast<char16_t*>(m_data)[m_size] = u'\0';
    }
    return const_cast<char16_t*>(m_data) + at;
}

void TzuXMLString::Regrow(size_type n, std::u16string_view text) {
    if (n > SIZE_MAX / sizeof(char16_t) - 2 - m_size) throw std::bad_alloc();
    const size_type total = m_size + n;
    // Text pieces of one element are appended one by one: the room grows by
    // doubling, so that many pieces cost few copies.
    const size_type capacity = std::max(total, 2 * m_capacity);
    char16_t* room = Allocate(capacity);
    if (m_size != 0) std::memcpy(room, m_data, m_size * sizeof(char16_t));
    // The text may be a part of this one: copied before the old room is
    // given up.
    if (!text.empty()) std::memcpy(room + m_size, text.data(), text.size() * sizeof(char16_t));
    room[total] = u'\0';
    Adopt(room, capacity);
    m_size = total;
}

void TzuXMLString::clear() noexcept {
    if (m_capacity != 0) const_cast<char16_t*>(m_data)[0] = u'\0';
    m_size = 0;
}

char16_t* TzuXMLString::Overwrite(size_type n) {
    if (n == 0) {
        clear();
        return const_cast<char16_t*>(m_data);
    }
    if (n > m_capacity) Adopt(Allocate(n), n);
    char16_t* room = const_cast<char16_t*>(m_data);
    room[n] = u'\0';
    m_size = n;
    return room;
}

} // namespace velmora
