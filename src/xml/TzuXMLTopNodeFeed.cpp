/*
 * Reads the top-level nodes of a growing text in steps. Each Read passes the document's reader the
 * text from m_next on and then moves m_next to where the reader wants to resume. Once m_result is
 * set, by an early end or by Finish, later calls read nothing more.
 */
#include "xml/TzuXMLTopNodeFeed.h"

#include <utility>

namespace velmora {

TzuXMLTopNodeFeed::TzuXMLTopNodeFeed(TzuXML& doc, TzuXMLOnTopNode onTop) : m_doc(doc), m_onTop(std::move(onTop)) {}

TzuXMLOnTopNode TzuXMLTopNodeFeed::Shifted() const {
    return [this](std::unique_ptr<TzuXMLNode> node, std::size_t begin) {
        // The reader counts from the start of the part it was given, so m_next is added: with
        // m_next 100, a node at 20 is reported at 120.
        return m_onTop(std::move(node), m_next + begin);
    };
}

template <typename Char>
void TzuXMLTopNodeFeed::ReadSoFar(std::basic_string_view<Char> textSoFar) {
    if (m_result || textSoFar.size() <= m_next) return;
    std::size_t resumeAt = 0;
    bool result;
    if constexpr (sizeof(Char) == 1)
        result = m_doc.LoadTopNodesFromCp1250Part(textSoFar.substr(m_next), Shifted(), resumeAt);
    else
        result = m_doc.LoadTopNodesFromPart(textSoFar.substr(m_next), Shifted(), resumeAt);
    // npos means the reading is over, so its result is kept for Finish.
    if (resumeAt == std::u16string_view::npos)
        m_result = result;
    else
        m_next += resumeAt;
}

template <typename Char>
bool TzuXMLTopNodeFeed::FinishWith(std::basic_string_view<Char> text) {
    if (m_result) return *m_result;
    // The text may end where the reading stopped last, between nodes: the
    // reading then ends as it went.
    if (text.size() <= m_next)
        m_result = m_next > 0;
    else if constexpr (sizeof(Char) == 1)
        m_result = m_doc.LoadTopNodesFromCp1250(text.substr(m_next), Shifted());
    else
        m_result = m_doc.LoadTopNodesFromString(text.substr(m_next), Shifted());
    return *m_result;
}

void TzuXMLTopNodeFeed::Read(std::u16string_view textSoFar) { ReadSoFar(textSoFar); }
void TzuXMLTopNodeFeed::Read(std::string_view textSoFar) { ReadSoFar(textSoFar); }
bool TzuXMLTopNodeFeed::Finish(std::u16string_view text) { return FinishWith(text); }
bool TzuXMLTopNodeFeed::Finish(std::string_view text) { return FinishWith(text); }

} // namespace velmora
