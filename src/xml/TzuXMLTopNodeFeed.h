#pragma once

// The top-level nodes of a text read while the text is still being made:
// what TzuXML::LoadTopNodesFromString gives for the whole text, handed over
// as soon as the text so far allows. A text of megabytes is then read on one
// thread while another makes it.

#include <cstddef>
#include <optional>
#include <string_view>

#include "xml/TzuXML.h"

namespace velmora {

class TzuXMLTopNodeFeed {
public:
    // `doc` reads (its settings count as for LoadTopNodesFromString); nodes go
    // to `onTop` with their offsets in the whole text.
    TzuXMLTopNodeFeed(TzuXML& doc, TzuXMLOnTopNode onTop);

    // The text as made so far; what earlier calls were given must still
    // begin it. Reads every node the text already holds whole. It must hold
    // no byte block ("<&").
    void Read(std::u16string_view textSoFar);
    // The whole text: reads the rest and gives LoadTopNodesFromString's result.
    bool Finish(std::u16string_view text);
    // The same over the text in Windows-1250
    // (TzuXML::LoadTopNodesFromCp1250); one reading takes one form of the
    // text throughout.
    void Read(std::string_view textSoFar);
    bool Finish(std::string_view text);

    // Where the reading goes on: the text before it is read.
    std::size_t Next() const noexcept { return m_next; }
    // The reading has ended before the text's end, as the whole text's
    // would; nothing more is read.
    bool Ended() const noexcept { return m_result.has_value(); }

private:
    TzuXMLOnTopNode Shifted() const;
    template <typename Char>
    void ReadSoFar(std::basic_string_view<Char> textSoFar);
    template <typename Char>
    bool FinishWith(std::basic_string_view<Char> text);

    TzuXML& m_doc;
    TzuXMLOnTopNode m_onTop;
    std::size_t m_next = 0;
    std::optional<bool> m_result;
};

} // namespace velmora
