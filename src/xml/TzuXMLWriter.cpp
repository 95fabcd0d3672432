// The text writer: the exact counterpart of the reader, byte for byte.

#include <bit>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/Utf.h"
#include "velmora/BuildConfig.h"
#include "xml/TzuXML.h"

namespace velmora {

namespace {

// Every "[CDATA[" becomes "_CDATA_" (any letter case), then every "]]>"
// becomes "__>", so that the section cannot end early.
std::u16string GuardCData(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    constexpr std::u16string_view open = u"[CDATA[";
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == u'[' && text.size() - i >= open.size()) {
            bool match = true;
            for (std::size_t k = 1; k < open.size() && match; ++k) {
                match = AsciiUpper(text[i + k]) == open[k];
            }
            if (match) {
                out += u"_CDATA_";
                i += open.size();
                continue;
            }
        }
        out += text[i++];
    }
    for (std::size_t at = 0; (at = out.find(u"]]>", at)) != std::u16string::npos; at += 3) out.replace(at, 3, u"__>");
    return out;
}

} // namespace

// Collects text and writes it to the stream in the document's encoding, in
// large pieces; raw bytes (byte streams, callbacks) go straight through after
// the text before them.
class TzuXMLWriter {
public:
    TzuXMLWriter(TzuStream& stream, const TzuXMLBuildConfig& config, const TzuXMLOnSaveNodeData& onSave)
        : m_stream(stream), m_config(config), m_onSave(onSave) {}
    ~TzuXMLWriter() = default;

    // Most pieces are a few characters (a bracket, a short name or number),
    // so they are copied into a fixed buffer by hand rather than through a
    // library call each.
    void Text(std::u16string_view s) {
        if (s.size() > kBuffer - m_len) {
            Flush();
            if (s.size() > kBuffer) {
                Write(s);
                return;
            }
        }
        char16_t* out = m_text.get() + m_len;
        if (s.size() <= 16) {
            for (char16_t c : s) *out++ = c;
        } else {
            std::memcpy(out, s.data(), s.size() * sizeof(char16_t));
        }
        m_len += s.size();
    }
    void Text(char16_t c) {
        if (m_len == kBuffer) Flush();
        m_text[m_len++] = c;
    }
    void Raw(const void* data, std::size_t size) {
        Flush();
        m_stream.Write(data, size);
    }
    void Flush() {
        Write({m_text.get(), m_len});
        m_len = 0;
    }

    void Node(TzuXMLNode& node, std::u16string& prefix);

    // "=" and the escaped value in double quotes. A value read from
    // apostrophes may hold a double quote: it is written in apostrophes then,
    // so that it reads back as it is; one holding both quotes (set raw) gets
    // "&quot;", which reads back as the same unescaped value.
    void Attribute(std::u16string_view raw) {
        if (raw.find(u'"') == std::u16string_view::npos) {
            Text(u"=\"");
            Text(raw);
            Text(u'"');
        } else if (raw.find(u'\'') == std::u16string_view::npos) {
            Text(u"='");
            Text(raw);
            Text(u'\'');
        } else {
            Text(u"=\"");
            for (std::size_t at; (at = raw.find(u'"')) != std::u16string_view::npos; raw.remove_prefix(at + 1)) {
                Text(raw.substr(0, at));
                Text(u"&quot;");
            }
            Text(raw);
            Text(u'"');
        }
    }

private:
    // Text in the document's encoding to the stream.
    void Write(std::u16string_view text) {
        if (text.empty()) return;
        if (m_config.Unicode) {
            if constexpr (std::endian::native == std::endian::little) {
                m_stream.Write(text.data(), text.size() * 2);
            } else {
                std::string bytes(text.size() * 2, '\0');
                for (std::size_t i = 0; i < text.size(); ++i) {
                    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
                    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
                }
                m_stream.Write(bytes);
            }
        } else {
            m_bytes.resize(text.size());
            Utf16ToCp1250(text, m_bytes.data());
            m_stream.Write(m_bytes);
        }
    }

    static constexpr std::size_t kBuffer = 32 * 1024;

    TzuStream& m_stream;
    const TzuXMLBuildConfig& m_config;
    const TzuXMLOnSaveNodeData& m_onSave;
    std::unique_ptr<char16_t[]> m_text = std::make_unique_for_overwrite<char16_t[]>(kBuffer);
    std::size_t m_len = 0;
    std::string m_bytes; // 8-bit form of the text
};

void TzuXMLWriter::Node(TzuXMLNode& node, std::u16string& prefix) {
    // An explicit stack instead of recursion: no tree is too deep to write.
    struct Frame {
        TzuXMLNode* node;
        std::size_t child;
        bool content;
        bool shortForm;
    };
    std::vector<Frame> stack;
    const TzuXMLBuildConfig& S = m_config;

    auto open = [&](TzuXMLNode& n) -> bool {
        const TzuXMLNodeType kind = n.m_nodeType;
        const bool hasCData = n.m_extra && !n.m_extra->cdata.empty();
        const bool content = hasCData || !n.m_children.empty();
        // Unescaping never empties a non-empty text, so raw emptiness decides.
        const bool shortForm =
            n.m_valueRaw.empty() && !content && S.UseShortNode && kind != nByteData && kind != nOutputXMLRawData;
        const auto& attrs = n.m_attrs.m_list;
        if (shortForm && !S.SaveEmptyNode) {
            bool allEmpty = true;
            for (const auto& a : attrs) allEmpty = allEmpty && a->ValueRAW().empty();
            if (attrs.empty() || (allEmpty && !S.SaveEmptyAttr)) return false;
        }
        Text(prefix);
        switch (kind) {
        case nSpec:
            Text(u"<?");
            break;
        case nSpecEx:
            Text(u"<!");
            break;
        case nByteData:
            Text(u"<&");
            break;
        case nComment:
            Text(u"<!-- ");
            Text(n.Value());
            Text(u" -->");
            Text(S.NewLineStr);
            return false;
        default:
            Text(u'<');
            break;
        }
        Text(n.m_name);
        for (const auto& a : attrs) {
            if (a->ValueRAW().empty() && !S.SaveEmptyAttr) continue;
            Text(u' ');
            Text(a->Name());
            Attribute(a->ValueRAW());
        }
        // A declaration has no end tag in the text, so it is closed like a
        // processing instruction's start tag is: with ">" alone.
        if (kind == nSpec) {
            Text(u"?>");
        } else if (kind == nSpecEx) {
            Text(u'>');
        } else {
            Text(shortForm ? u"/>" : u">");
        }
        if (kind == nByteData || kind == nOutputXMLRawData) {
            const TzuMemoryStream* bytes = n.m_extra ? &n.m_extra->byteStream : nullptr;
            if (bytes && !bytes->Empty()) {
                if (kind == nByteData) {
                    auto size = static_cast<std::uint32_t>(bytes->Data().size());
                    unsigned char len[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                            static_cast<unsigned char>(size >> 16),
                                            static_cast<unsigned char>(size >> 24)};
                    Raw(len, 4);
                }
                Raw(bytes->Data().data(), bytes->Data().size());
            } else if (m_onSave) {
                Flush();
                m_onSave(n, m_stream);
            } else if (kind == nByteData) {
                // The reader expects a length; 0 reads back as an empty block.
                const unsigned char zero[4] = {0, 0, 0, 0};
                Raw(zero, 4);
            }
        } else {
            Text(n.m_valueRaw);
        }
        if (content) Text(S.NewLineStr);
        if (hasCData) {
            Text(prefix);
            Text(S.IndentStr);
            Text(u"<![CDATA[");
            Text(GuardCData(n.m_extra->cdata));
            Text(u"]]>");
            Text(S.NewLineStr);
        }
        stack.push_back({&n, 0, content, shortForm});
        return true;
    };

    auto close = [&](const Frame& f) {
        const TzuXMLNodeType kind = f.node->m_nodeType;
        if (f.content) Text(prefix);
        if (!f.shortForm && kind != nSpec && kind != nSpecEx) {
            Text(u"</");
            Text(f.node->m_name);
            Text(u'>');
        }
        Text(S.NewLineStr);
    };

    if (!open(node)) return;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.child < f.node->m_children.size()) {
            TzuXMLNode& child = *f.node->m_children[f.child++];
            prefix.append(S.IndentStr);
            if (!open(child)) prefix.resize(prefix.size() - S.IndentStr.size());
            continue;
        }
        Frame done = f;
        stack.pop_back();
        close(done);
        if (!stack.empty()) prefix.resize(prefix.size() - S.IndentStr.size());
    }
}

void TzuXMLNode::SaveToStream(TzuStream& AStream, const TzuXMLBuildConfig& BuildConfig, std::u16string_view LineBegin,
                              const TzuXMLOnSaveNodeData& AOnSaveNodeData) {
    TzuXMLWriter writer(AStream, BuildConfig, AOnSaveNodeData);
    std::u16string prefix(LineBegin);
    writer.Node(*this, prefix);
    writer.Flush();
}

void TzuXML::SaveToStream(TzuStream& AStream, bool BuildWithoutUnicodeID, const TzuXMLOnSaveNodeData& AOnSaveNodeData) {
    Save(AStream, BuildWithoutUnicodeID, AOnSaveNodeData, true);
}

void TzuXML::SaveToStreamUnchanged(TzuStream& AStream, bool BuildWithoutUnicodeID,
                                   const TzuXMLOnSaveNodeData& AOnSaveNodeData) {
    Save(AStream, BuildWithoutUnicodeID, AOnSaveNodeData, false);
}

void TzuXML::Save(TzuStream& AStream, bool BuildWithoutUnicodeID, const TzuXMLOnSaveNodeData& AOnSaveNodeData,
                  bool changeInfoNode) {
    TzuXMLWriter writer(AStream, m_buildConfig, AOnSaveNodeData);
    bool mark = false;
    if (m_buildConfig.Unicode && !BuildWithoutUnicodeID) {
        const unsigned char bom[2] = {0xFF, 0xFE};
        writer.Raw(bom, 2);
        mark = true;
    }
    std::u16string prefix;
    const TzuXMLNode* own = nullptr; // the document's info node, written as its copy
    if (m_buildConfig.AddInfoNode) {
        TzuXMLNode* info;
        TzuXMLNode copy;
        if (changeInfoNode) {
            info = &AddInfoNode();
            m_root->MoveToIndex(info, 0);
        } else {
            // Found or made exactly as AddInfoNode does it.
            own = m_root->NodeByIndex(m_root->FindIndex(u"xml", 0, nSpec, true));
            info = own ? &copy : copy.Append(u"xml", nSpec);
            if (own) copy.Assign(*own);
        }
        info->Attr().ByName(u"encoding").SetValue(mark ? u"UTF-16" : u"WINDOWS-1250");
        info->Attr().ByName(u"parser").SetValue(std::u16string(u"zuXML@") + VELMORA_MAKER_WEB);
        if (!changeInfoNode) writer.Node(*info, prefix);
    }
    for (int i = 0; i < m_root->Count(); ++i) {
        TzuXMLNode* node = m_root->NodeByIndex(i);
        if (node != own) writer.Node(*node, prefix);
    }
    writer.Flush();
}

namespace {

void CreateParentFolders(std::u16string_view FileName) {
    std::error_code ec;
    auto parent = PathFromU16(FileName).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec); // failure shows when the file is created
}

} // namespace

void TzuXML::SaveToFile(std::u16string_view FileName, bool BuildWithoutUnicodeID,
                        const TzuXMLOnSaveNodeData& AOnSaveNodeData) {
    CreateParentFolders(FileName);
    TzuFileStream file(FileName, TzuFileStream::Mode::Create);
    SaveToStream(file, BuildWithoutUnicodeID, AOnSaveNodeData);
    file.Flush();
}

void TzuXML::SaveToFile_Buffered(std::u16string_view FileName, bool BuildWithoutUnicodeID,
                                 const TzuXMLOnSaveNodeData& AOnSaveNodeData) {
    CreateParentFolders(FileName);
    std::string bytes = SaveToBytes(BuildWithoutUnicodeID, AOnSaveNodeData);
    TzuFileStream file(FileName, TzuFileStream::Mode::Create);
    file.Write(bytes);
    file.Flush();
}

std::string TzuXML::SaveToBytes(bool BuildWithoutUnicodeID, const TzuXMLOnSaveNodeData& AOnSaveNodeData) {
    TzuMemoryStream memory;
    SaveToStream(memory, BuildWithoutUnicodeID, AOnSaveNodeData);
    return memory.Release();
}

std::u16string TzuXML::SaveToString(bool BuildWithoutUnicodeID, const TzuXMLOnSaveNodeData& AOnSaveNodeData) {
    std::string bytes = SaveToBytes(BuildWithoutUnicodeID, AOnSaveNodeData);
    if (!m_buildConfig.Unicode) return Cp1250ToUtf16(bytes);
    return Utf16LeToU16(bytes);
}

} // namespace velmora
