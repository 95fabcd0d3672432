#include "xml/TzuXMLTopNodeFeed.h"

#include <utility>

namespace velmora {

TzuXMLTopNodeFeed::TzuXMLTopNodeFeed(TzuXML& doc, TzuXMLOnTopNode onTop) : m_doc(doc), m_onTop(std::move(onTop)) {}

TzuXMLOnTopNode TzuXMLTopNodeFeed::Shifted() const {
    return [this](std::unique_ptr<TzuXMLNode> node, std::size_t begin) {
        return m_onTop(std::move(node), m_next + begin);
    };
}

void TzuXMLTopNodeFeed::Read(std::u16string_view textSoFar) {
    if (m_result || textSoFar.size() <= m_next) return;
    std::size_t resumeAt = 0;
    const bool result = m_doc.LoadTopNodesFromPart(textSoFar.substr(m_next), Shifted(), resumeAt);
    if (resumeAt == std::u16string_view::npos)
        m_result = result;
    else
        m_next += resumeAt;
}

bool TzuXMLTopNodeFeed::Finish(std::u16string_view text) {
    if (m_result) return *m_result;
    // The text may end where the reading stopped last, between nodes: the
    // reading then ends as it went.
    if (text.size() > m_next)
        m_result = m_doc.LoadTopNodesFromString(text.substr(m_next), Shifted());
    else
        m_result = m_next > 0;
    return *m_result;
}

} // namespace velmora
