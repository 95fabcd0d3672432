#pragma once

// A name or value of the tree: UTF-16 text, read as a std::u16string_view.
// The nodes of a loaded document take their texts from the document's arena,
// so that a load costs a few large allocations rather than one per name and
// value, and freeing such a text costs nothing; texts of nodes made by hand
// live on the heap. The text is always followed by a NUL.

#include <cstddef>
#include <string_view>

namespace velmora {

class TzuXMLArena;

class TzuXMLString {
public:
    using value_type = char16_t;
    using size_type = std::size_t;
    using const_iterator = const char16_t*;
    static constexpr size_type npos = std::u16string_view::npos;

    // Empty, on the heap.
    TzuXMLString() noexcept = default;
    // Empty, taking its room from `arena`, which must outlive the text.
    explicit TzuXMLString(TzuXMLArena* arena) noexcept : m_arena(arena) {}
    // On the heap.
    explicit TzuXMLString(std::u16string_view text) { assign(text); }
    TzuXMLString(const TzuXMLString& other) : TzuXMLString(other.view()) {}
    // The text is copied; where the room comes from stays.
    TzuXMLString& operator=(const TzuXMLString& other) {
        assign(other.view());
        return *this;
    }
    TzuXMLString& operator=(std::u16string_view text) {
        assign(text);
        return *this;
    }
    ~TzuXMLString() {
        if (OwnsHeap()) delete[] m_data;
    }

    std::u16string_view view() const noexcept { return {m_data, m_size}; }
    operator std::u16string_view() const noexcept { return view(); }

    const char16_t* data() const noexcept { return m_data; }
    size_type size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    const_iterator begin() const noexcept { return m_data; }
    const_iterator end() const noexcept { return m_data + m_size; }
    char16_t operator[](size_type i) const noexcept { return m_data[i]; }
    size_type find(char16_t c, size_type from = 0) const noexcept { return view().find(c, from); }

    // `text` may be a part of this very text.
    void assign(std::u16string_view text);
    void append(std::u16string_view text);
    void clear() noexcept;
    // Room for `n` units that the caller writes at once, in place of the
    // text or behind it: the reader decodes straight into it.
    char16_t* Overwrite(size_type n);
    char16_t* Extend(size_type n);

    friend bool operator==(const TzuXMLString& a, std::u16string_view b) noexcept { return a.view() == b; }

private:
    bool OwnsHeap() const noexcept { return !m_arena && m_capacity != 0; }
    // Room for n units and the NUL; the old room stays as it is.
    char16_t* Allocate(size_type n);
    // Takes `room` of `capacity` units, freeing the old room on the heap.
    void Adopt(char16_t* room, size_type capacity) noexcept;
    // Moves the text into new room with `n` more units behind it, which
    // `text` fills when given (the caller's to write otherwise).
    void Regrow(size_type n, std::u16string_view text);

    const char16_t* m_data = u"";
    size_type m_size = 0;
    size_type m_capacity = 0; // 0: m_data is the shared empty text
    TzuXMLArena* m_arena = nullptr;
};

} // namespace velmora
