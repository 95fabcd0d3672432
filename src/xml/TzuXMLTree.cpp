// The tree of TzuXML: attributes, nodes and the document's tree operations.
// Reading and writing live in TzuXMLReader.cpp and TzuXMLWriter.cpp.

#include "xml/TzuXML.h"
#include "xml/TzuXMLNodePool.h"

#include <algorithm>

namespace velmora {

namespace {

// Shared empty objects that the const CData() and ByteStream() return by reference for a node
// without m_extra, so reading such a node allocates nothing.
const TzuXMLString kEmptyText;
const TzuMemoryStream kEmptyStream;

} // namespace

// --- TzuXMLBuildConfig -------------------------------------------------------

void TzuXMLBuildConfig::Init() {
    Unicode = true;
    IndentStr = u"\t";
    NewLineStr = u"\r\n";
    SaveEmptyNode = false;
    SaveEmptyAttr = false;
    UseShortNode = true;
    TrimData = true;
    AddInfoNode = true;
}

// --- TzuXMLAttr ----------------------------------------------------------------

TzuXMLAttr::TzuXMLAttr(std::u16string_view AName, std::u16string_view AValue) : m_name(AName) { SetValue(AValue); }

// With a destroying delete the delete expression does not run the destructor, so it is called here
// by hand. The arena flag has to be read before that call, because the members are gone after it.
void TzuXMLAttr::operator delete(TzuXMLAttr* attr, std::destroying_delete_t) noexcept {
    // An arena's memory is given back with the arena.
    const bool inArena = attr->m_inArena;
    attr->~TzuXMLAttr();
    if (!inArena) ::operator delete(attr);
}

// Copies the escaped text as it is, without decoding and escaping it again. m_inArena is left
// alone, since it tells where this object's own memory lies and not what it holds.
void TzuXMLAttr::Assign(const TzuXMLAttr& src) {
    m_name = src.m_name;
    m_valueRaw = src.m_valueRaw;
}

// The value is held escaped: SetValue of a<b stores a&lt;b, and Value() decodes it into a new
// string at each call.
std::u16string TzuXMLAttr::Value() const { return XMLUnescape(m_valueRaw); }
void TzuXMLAttr::SetValue(std::u16string_view value) { m_valueRaw.assign(XMLEscape(value)); }
// The typed setters skip XMLEscape: "T", "F" and decimal integers hold no character that it would
// change.
void TzuXMLAttr::SetValueBool(bool value) { m_valueRaw.assign(BoolToText(value)); }
void TzuXMLAttr::SetValueInt(std::int64_t value) { m_valueRaw.assign(IntToText(value)); }
void TzuXMLAttr::SetValueExt(double value) { m_valueRaw.assign(ExtToText(value)); }
// The typed getters parse the stored text without decoding or trimming it, so a value of "1" with
// a space before it gives df here.
bool TzuXMLAttr::GetValueBoolDf(bool df) const noexcept { return TextToBool(m_valueRaw, df); }
std::int64_t TzuXMLAttr::GetValueIntDf(std::int64_t df) const noexcept { return TextToInt(m_valueRaw, df); }
double TzuXMLAttr::GetValueExtDf(double df) const noexcept { return TextToExt(m_valueRaw, df); }

// --- TzuXMLAttrs ---------------------------------------------------------------

TzuXMLAttrs::~TzuXMLAttrs() = default;

// Takes ownership and returns a borrowed pointer. The pointer stays good while the list grows,
// because the vector moves the owning pointers and not the attributes. A null attr is not added,
// and names are not checked for duplicates.
TzuXMLAttr* TzuXMLAttrs::Add(std::unique_ptr<TzuXMLAttr> attr) {
    if (!attr) return nullptr;
    m_list.push_back(std::move(attr));
    return m_list.back().get();
}

TzuXMLAttr* TzuXMLAttrs::Append(std::u16string_view AttrName) {
    auto attr = std::make_unique<TzuXMLAttr>();
    attr->SetName(AttrName);
    return Add(std::move(attr));
}

TzuXMLAttr* TzuXMLAttrs::Append(std::u16string_view AttrName, std::u16string_view Value) {
    TzuXMLAttr* attr = Append(AttrName);
    attr->SetValue(Value);
    return attr;
}

TzuXMLAttr* TzuXMLAttrs::Append(std::u16string_view AttrName, bool Value) {
    TzuXMLAttr* attr = Append(AttrName);
    attr->SetValueBool(Value);
    return attr;
}

TzuXMLAttr* TzuXMLAttrs::AppendInt(std::u16string_view AttrName, std::int64_t Value) {
    TzuXMLAttr* attr = Append(AttrName);
    attr->SetValueInt(Value);
    return attr;
}

TzuXMLAttr* TzuXMLAttrs::AppendExt(std::u16string_view AttrName, double Value) {
    TzuXMLAttr* attr = Append(AttrName);
    attr->SetValueExt(Value);
    return attr;
}

// AttrNumber counts from 0 among the attributes whose name matches, ignoring case. With a, B, A in
// the list, name "a" and number 1 give index 2. The result is -1 when there are too few matches.
int TzuXMLAttrs::FindIndex(std::u16string_view AttrName, unsigned AttrNumber) const noexcept {
    unsigned seen = 0;
    for (std::size_t i = 0; i < m_list.size(); ++i) {
        if (SameName(m_list[i]->Name(), AttrName)) {
            if (seen == AttrNumber) return static_cast<int>(i);
            ++seen;
        }
    }
    return -1;
}

TzuXMLAttr* TzuXMLAttrs::AttrByIndex(int index) const noexcept {
    if (index < 0 || index >= Count()) return nullptr;
    return m_list[static_cast<std::size_t>(index)].get();
}

TzuXMLAttr* TzuXMLAttrs::AttrByName(std::u16string_view AttrName, bool CreateIfNotExists) {
    return AttrByName(AttrName, 0, CreateIfNotExists);
}

// A missing occurrence is created by one Append at the end, whatever number was asked for: with a
// single "a" in the list, asking for number 5 adds the second "a", which is then found as number
// 1.
TzuXMLAttr* TzuXMLAttrs::AttrByName(std::u16string_view AttrName, unsigned AttrNumber, bool CreateIfNotExists) {
    int index = FindIndex(AttrName, AttrNumber);
    if (index >= 0) return m_list[static_cast<std::size_t>(index)].get();
    return CreateIfNotExists ? Append(AttrName) : nullptr;
}

// A failed search gives -1, which AttrByIndex turns into nullptr.
const TzuXMLAttr* TzuXMLAttrs::FindAttr(std::u16string_view AttrName, unsigned AttrNumber) const noexcept {
    return AttrByIndex(FindIndex(AttrName, AttrNumber));
}

bool TzuXMLAttrs::AttrValueBoolDf(std::u16string_view AttrName, bool df) const noexcept {
    const TzuXMLAttr* attr = FindAttr(AttrName);
    return attr ? attr->GetValueBoolDf(df) : df;
}

// The two ways to fail differ for a df beyond 32 bits. With df 4294967297, a missing attribute
// gives 4294967297, while one whose text is not an integer gives 1, since TextToInt cuts df to its
// low 32 bits.
std::int64_t TzuXMLAttrs::AttrValueIntDf(std::u16string_view AttrName, std::int64_t df) const noexcept {
    const TzuXMLAttr* attr = FindAttr(AttrName);
    return attr ? attr->GetValueIntDf(df) : df;
}

double TzuXMLAttrs::AttrValueExtDf(std::u16string_view AttrName, double df) const noexcept {
    const TzuXMLAttr* attr = FindAttr(AttrName);
    return attr ? attr->GetValueExtDf(df) : df;
}

std::u16string TzuXMLAttrs::AttrValueStrDf(std::u16string_view AttrName, std::u16string_view df) const {
    const TzuXMLAttr* attr = FindAttr(AttrName);
    return attr ? attr->Value() : std::u16string(df);
}

// An index out of range is ignored. DeleteByName relies on this when FindIndex finds nothing and
// gives -1.
void TzuXMLAttrs::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    m_list.erase(m_list.begin() + index);
}

// Removes the first match; further attributes of the same name stay.
void TzuXMLAttrs::DeleteByName(std::u16string_view AttrName) { Delete(FindIndex(AttrName)); }

void TzuXMLAttrs::Clear() noexcept { m_list.clear(); }

// Replaces the list with new copies, so pointers to the old attributes become invalid. The test
// for self-assignment must come before Clear, which would otherwise empty the source.
void TzuXMLAttrs::Assign(const TzuXMLAttrs& src) {
    if (&src == this) return;
    Clear();
    m_list.reserve(src.m_list.size());
    for (const auto& attr : src.m_list) {
        auto copy = std::make_unique<TzuXMLAttr>();
        copy->Assign(*attr);
        m_list.push_back(std::move(copy));
    }
}

// --- TzuXMLNode ----------------------------------------------------------------

TzuXMLNode::TzuXMLNode() = default;

TzuXMLNode::TzuXMLNode(std::u16string_view AName, TzuXMLNodeType ANodeType) : m_nodeType(ANodeType), m_name(AName) {}

// Children are freed here by hand because the vector's own destructor would go one call deeper for
// each level of the tree.
TzuXMLNode::~TzuXMLNode() {
    if (!m_children.empty()) FreeChildren();
}

// The pool pointer is read before the destructor ends the node's members. The destructor also
// frees the children, so they are gone before this node's memory goes back to the pool, or to the
// heap when the node has no pool.
void TzuXMLNode::operator delete(TzuXMLNode* node, std::destroying_delete_t) noexcept {
    TzuXMLNodePool* pool = node->m_pool;
    node->~TzuXMLNode();
    if (pool) {
        pool->Free(node);
    } else {
        ::operator delete(node);
    }
}

void TzuXMLNode::FreeChildren() noexcept {
    // Without recursion, so that no depth of tree can exhaust the stack. A
    // leaf is freed at once; only a node with children of its own waits in
    // `pending` until its children have been taken from it.
    std::vector<std::unique_ptr<TzuXMLNode>> pending;
    // Empties one list of children. For a leaf A and a node B that holds C, A is freed at once and
    // B waits; the loop below then takes C from B before B itself is freed.
    auto take = [&pending](std::vector<std::unique_ptr<TzuXMLNode>>& list) noexcept {
        for (auto& child : list) {
            if (child->m_children.empty()) {
                child.reset();
            } else {
                pending.push_back(std::move(child));
            }
        }
        list.clear();
    };
    take(m_children);
    while (!pending.empty()) {
        // The node is moved out of `pending` first, because take() may push to that vector and
        // reallocate it. When the node is destroyed at the end of the pass it has no children
        // left, so its destructor does not call FreeChildren again.
        std::unique_ptr<TzuXMLNode> node = std::move(pending.back());
        pending.pop_back();
        take(node->m_children);
    }
}

// Drops the children, the value and the attributes. The name, the node type, the end tag flag, the
// CDATA text and the byte stream stay, so a caller that wants those reset must do it itself, as
// Assign does.
void TzuXMLNode::Clear() noexcept {
    if (!m_children.empty()) FreeChildren();
    m_valueRaw.clear();
    m_attrs.Clear();
}

// The node becomes a child owned by this one, and the returned pointer is borrowed. It survives
// later additions and moves within the list, but not the deletion of the node.
TzuXMLNode* TzuXMLNode::Add(std::unique_ptr<TzuXMLNode> node) {
    if (!node) return nullptr;
    m_children.push_back(std::move(node));
    return m_children.back().get();
}

TzuXMLNode* TzuXMLNode::Append(std::u16string_view NodeName, TzuXMLNodeType NodeType) {
    return Add(std::make_unique<TzuXMLNode>(NodeName, NodeType));
}

TzuXMLNode* TzuXMLNode::Append(std::u16string_view NodeName, std::u16string_view Value, TzuXMLNodeType NodeType) {
    TzuXMLNode* node = Append(NodeName, NodeType);
    node->SetValue(Value);
    return node;
}

TzuXMLNode* TzuXMLNode::Append(std::u16string_view NodeName, bool Value, TzuXMLNodeType NodeType) {
    TzuXMLNode* node = Append(NodeName, NodeType);
    node->SetValueBool(Value);
    return node;
}

TzuXMLNode* TzuXMLNode::AppendInt(std::u16string_view NodeName, std::int64_t Value, TzuXMLNodeType NodeType) {
    TzuXMLNode* node = Append(NodeName, NodeType);
    node->SetValueInt(Value);
    return node;
}

TzuXMLNode* TzuXMLNode::AppendExt(std::u16string_view NodeName, double Value, TzuXMLNodeType NodeType) {
    TzuXMLNode* node = Append(NodeName, NodeType);
    node->SetValueExt(Value);
    return node;
}

TzuXMLNode* TzuXMLNode::NodeByIndex(int index) const noexcept {
    if (index < 0 || index >= Count()) return nullptr;
    return m_children[static_cast<std::size_t>(index)].get();
}

// The type test comes before the count, so NodeNumber counts matching nodes alone. With children
// "a" normal, "a" special and "a" normal, number 1 gives index 1 without the type check and index
// 2 when nNormal is checked. NodeType has no effect while CheckNodeType is false.
int TzuXMLNode::FindIndex(std::u16string_view NodeName, unsigned NodeNumber, TzuXMLNodeType NodeType,
                          bool CheckNodeType) const noexcept {
    unsigned seen = 0;
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        const TzuXMLNode& child = *m_children[i];
        if (CheckNodeType && child.m_nodeType != NodeType) continue;
        if (!SameName(child.m_name, NodeName)) continue;
        if (seen == NodeNumber) return static_cast<int>(i);
        ++seen;
    }
    return -1;
}

// Compares addresses, not names or content, and looks at direct children alone.
int TzuXMLNode::FindIndex(const TzuXMLNode* Node) const noexcept {
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].get() == Node) return static_cast<int>(i);
    }
    return -1;
}

TzuXMLNode* TzuXMLNode::NodeByName(std::u16string_view NodeName, bool CreateIfNotExists, TzuXMLNodeType NodeType,
                                   bool CheckNodeType) {
    return NodeByName(NodeName, 0, CreateIfNotExists, NodeType, CheckNodeType);
}

// A created node gets NodeType even when CheckNodeType is false and the search ignored it. As with
// attributes, one node is appended however high NodeNumber is.
TzuXMLNode* TzuXMLNode::NodeByName(std::u16string_view NodeName, unsigned NodeNumber, bool CreateIfNotExists,
                                   TzuXMLNodeType NodeType, bool CheckNodeType) {
    int index = FindIndex(NodeName, NodeNumber, NodeType, CheckNodeType);
    if (index >= 0) return m_children[static_cast<std::size_t>(index)].get();
    return CreateIfNotExists ? Append(NodeName, NodeType) : nullptr;
}

const TzuXMLNode* TzuXMLNode::FindChild(std::u16string_view NodeName, unsigned NodeNumber, TzuXMLNodeType NodeType,
                                        bool CheckNodeType) const noexcept {
    return NodeByIndex(FindIndex(NodeName, NodeNumber, NodeType, CheckNodeType));
}

// Walks down one child per step. Steps are parted by a backslash, and ">N" after a name picks the
// child of that name with number N, counted from 0: a\b>2 goes to the first "a" and then to its
// third "b". With CreateIfNotExists each missing step is appended on the way; without it the first
// missing step gives nullptr.
TzuXMLNode* TzuXMLNode::NodeByPath(std::u16string_view NodePath, bool CreateIfNotExists) {
    TzuXMLNode* node = this;
    std::u16string_view rest = NodePath;
    for (;;) {
        std::size_t nameEnd = rest.find_first_of(u"\\>");
        std::u16string_view name = rest.substr(0, nameEnd);
        unsigned number = 0;
        std::size_t stepEnd = nameEnd;
        if (nameEnd != std::u16string_view::npos && rest[nameEnd] == u'>') {
            stepEnd = rest.find(u'\\', nameEnd + 1);
            std::u16string_view digits = rest.substr(
                nameEnd + 1, stepEnd == std::u16string_view::npos ? std::u16string_view::npos : stepEnd - nameEnd - 1);
            // Text after ">" that is no integer counts as 0. A negative number wraps to a large
            // unsigned one, -1 to 4294967295, and so matches no existing child.
            number = static_cast<unsigned>(static_cast<std::int32_t>(TextToInt(digits, 0)));
        }
        node = node->NodeByName(name, number, CreateIfNotExists, nNormal, false);
        if (!node) return nullptr;
        if (stepEnd == std::u16string_view::npos || stepEnd + 1 >= rest.size()) return node;
        rest = rest.substr(stepEnd + 1);
    }
}

namespace {

// True when each name has an attribute with the value at the same index; their order in the node
// does not matter. Values are compared with SameName too, so "abc" matches "ABC". The search goes
// on past a same-named attribute with another value, so a repeated name can still match. Both
// vectors must have the same length.
bool HasAttrValues(const TzuXMLNode& node, const std::vector<std::u16string>& names,
                   const std::vector<std::u16string>& values) {
    const TzuXMLAttrs& attrs = node.Attr();
    for (std::size_t i = 0; i < names.size(); ++i) {
        bool found = false;
        for (int a = 0; a < attrs.Count() && !found; ++a) {
            const TzuXMLAttr* attr = attrs.AttrByIndex(a);
            found = SameName(attr->Name(), names[i]) && SameName(attr->Value(), values[i]);
        }
        if (!found) return false;
    }
    return true;
}

} // namespace

// The two vectors run in parallel, and different lengths give nullptr even when creation is asked
// for. Without attributes this is a plain search by name. The node type is ignored in the search,
// but a created node is nNormal.
TzuXMLNode* TzuXMLNode::NodeByAttr(std::u16string_view NodeName, const std::vector<std::u16string>& tblAttrName,
                                   const std::vector<std::u16string>& tblAttrValue, bool CreateIfNotExists) {
    if (tblAttrName.size() != tblAttrValue.size()) return nullptr;
    if (tblAttrName.empty()) return NodeByName(NodeName, CreateIfNotExists, nNormal, false);
    for (auto& child : m_children) {
        if (SameName(child->m_name, NodeName) && HasAttrValues(*child, tblAttrName, tblAttrValue)) return child.get();
    }
    if (!CreateIfNotExists) return nullptr;
    TzuXMLNode* node = Append(NodeName, nNormal);
    for (std::size_t i = 0; i < tblAttrName.size(); ++i) node->Attr().ByName(tblAttrName[i]).SetValue(tblAttrValue[i]);
    return node;
}

// Tests all direct children before going deeper, so a match among them wins over one inside an
// earlier sibling. Below that the search goes depth first, in child order.
TzuXMLNode* TzuXMLNode::FindNode(std::u16string_view NodeName, const std::vector<std::u16string>& tblAttrName,
                                 const std::vector<std::u16string>& tblAttrValue, bool Recursive) {
    if (TzuXMLNode* found = NodeByAttr(NodeName, tblAttrName, tblAttrValue, false)) return found;
    if (!Recursive) return nullptr;
    for (auto& child : m_children) {
        if (TzuXMLNode* found = child->FindNode(NodeName, tblAttrName, tblAttrValue, true)) return found;
    }
    return nullptr;
}

// The owning pointer that Extract returns is dropped at once, which frees the node with its whole
// subtree.
void TzuXMLNode::Delete(int index) { Extract(index); }

void TzuXMLNode::DeleteByName(std::u16string_view NodeName) { Delete(FindIndex(NodeName, 0, nNormal, false)); }

// Hands the node and its subtree to the caller. The children after it move down by one index, so a
// loop that extracts while counting up has to allow for that. An index out of range gives nullptr
// and changes nothing.
std::unique_ptr<TzuXMLNode> TzuXMLNode::Extract(int index) {
    if (index < 0 || index >= Count()) return nullptr;
    std::unique_ptr<TzuXMLNode> node = std::move(m_children[static_cast<std::size_t>(index)]);
    m_children.erase(m_children.begin() + index);
    return node;
}

// Swaps the owning pointers, so both nodes keep their addresses and pointers to them stay good.
void TzuXMLNode::Exchange(int Index1, int Index2) {
    if (Index1 < 0 || Index1 >= Count() || Index2 < 0 || Index2 >= Count()) return;
    std::swap(m_children[static_cast<std::size_t>(Index1)], m_children[static_cast<std::size_t>(Index2)]);
}

// DestIndex is the child's index after the move. A node that is not a direct child, or an index
// out of range, leaves the order as it is.
void TzuXMLNode::MoveToIndex(TzuXMLNode* nChild, int DestIndex) {
    if (DestIndex < 0 || DestIndex >= Count()) return;
    int from = FindIndex(nChild);
    if (from < 0 || from == DestIndex) return;
    auto first = m_children.begin();
    if (from < DestIndex) {
        // Moving to the right shifts the nodes between one place left: in A B C D, moving A to 2
        // gives B C A D.
        std::rotate(first + from, first + from + 1, first + DestIndex + 1);
    } else {
        // Moving to the left shifts them one place right: in A B C D, moving D to 1 gives A D B C.
        std::rotate(first + DestIndex, first + from, first + from + 1);
    }
}

namespace {

// Whether node lies somewhere below root.
bool IsDescendant(const TzuXMLNode& root, const TzuXMLNode* node) {
    // An explicit stack replaces recursion, so a deep tree does not use up the call stack. The
    // root itself is not compared.
    std::vector<const TzuXMLNode*> pending{&root};
    while (!pending.empty()) {
        const TzuXMLNode* n = pending.back();
        pending.pop_back();
        for (int i = 0; i < n->Count(); ++i) {
            const TzuXMLNode* child = n->NodeByIndex(i);
            if (child == node) return true;
            pending.push_back(child);
        }
    }
    return false;
}

} // namespace

// Makes this node a deep copy of src, replacing all it held. The old children are freed, so
// pointers to them become invalid.
void TzuXMLNode::Assign(const TzuXMLNode& src) {
    if (&src == this) return;
    if (IsDescendant(*this, &src)) {
        // Clearing this node would free the source: copy it out first.
        TzuXMLNode copy;
        copy.Assign(src);
        // The copy lies outside this tree, so this second call takes the ordinary path below.
        Assign(copy);
        return;
    }
    Clear();
    m_attrs.Assign(src.m_attrs);
    m_name = src.m_name;
    m_valueRaw = src.m_valueRaw;
    SetCData(src.CData());
    m_nodeType = src.m_nodeType;
    // Clear() leaves m_extra alone, so an old byte stream has to be replaced or emptied here. The
    // source is read through its m_extra, and Extra is not created in this node just to hold an
    // empty stream.
    if (src.m_extra && !src.m_extra->byteStream.Empty()) {
        ByteStream().Assign(std::string_view(src.m_extra->byteStream.Data()));
    } else if (m_extra) {
        m_extra->byteStream.Clear();
    }
    m_children.reserve(src.m_children.size());
    for (const auto& child : src.m_children) {
        auto copy = std::make_unique<TzuXMLNode>();
        copy->Assign(*child);
        m_children.push_back(std::move(copy));
    }
    m_hasEndTag = src.m_hasEndTag;
}

std::u16string TzuXMLNode::Value() const { return XMLUnescape(m_valueRaw); }
void TzuXMLNode::SetValue(std::u16string_view value) { m_valueRaw.assign(XMLEscape(value)); }

const TzuXMLString& TzuXMLNode::CData() const noexcept { return m_extra ? m_extra->cdata : kEmptyText; }

// Extra is created when there is text to store. Without it the CDATA is already empty, so setting
// an empty text needs no allocation.
void TzuXMLNode::SetCData(std::u16string_view text) {
    if (!m_extra) {
        if (text.empty()) return;
        m_extra = std::make_unique<Extra>();
    }
    m_extra->cdata.assign(text);
}

// Creates Extra even if the caller just looks at the stream; reading through a const node uses the
// other overload and avoids that.
TzuMemoryStream& TzuXMLNode::ByteStream() {
    if (!m_extra) m_extra = std::make_unique<Extra>();
    return m_extra->byteStream;
}

const TzuMemoryStream& TzuXMLNode::ByteStream() const noexcept { return m_extra ? m_extra->byteStream : kEmptyStream; }

void TzuXMLNode::SetValueBool(bool value) { m_valueRaw.assign(BoolToText(value)); }
void TzuXMLNode::SetValueInt(std::int64_t value) { m_valueRaw.assign(IntToText(value)); }
void TzuXMLNode::SetValueExt(double value) { m_valueRaw.assign(ExtToText(value)); }
bool TzuXMLNode::GetValueBoolDf(bool df) const noexcept { return TextToBool(m_valueRaw, df); }
std::int64_t TzuXMLNode::GetValueIntDf(std::int64_t df) const noexcept { return TextToInt(m_valueRaw, df); }
double TzuXMLNode::GetValueExtDf(double df) const noexcept { return TextToExt(m_valueRaw, df); }

bool TzuXMLNode::NodeValueBoolDf(std::u16string_view NodeName, bool df) const noexcept {
    const TzuXMLNode* node = FindChild(NodeName);
    return node ? node->GetValueBoolDf(df) : df;
}

// As for attributes, a missing child gives df in full, while a child whose text is not an integer
// gives df cut to 32 bits.
std::int64_t TzuXMLNode::NodeValueIntDf(std::u16string_view NodeName, std::int64_t df) const noexcept {
    const TzuXMLNode* node = FindChild(NodeName);
    return node ? node->GetValueIntDf(df) : df;
}

double TzuXMLNode::NodeValueExtDf(std::u16string_view NodeName, double df) const noexcept {
    const TzuXMLNode* node = FindChild(NodeName);
    return node ? node->GetValueExtDf(df) : df;
}

std::u16string TzuXMLNode::NodeValueStrDf(std::u16string_view NodeName, std::u16string_view df) const {
    const TzuXMLNode* node = FindChild(NodeName);
    return node ? node->Value() : std::u16string(df);
}

// --- TzuXML ----------------------------------------------------------------------

TzuXML::TzuXML(bool SettingsForSmallOutput) : m_root(std::make_unique<TzuXMLNode>()) {
    // Small output drops the indentation, the line breaks and the info node. The remaining
    // settings are set outright, so this mode does not depend on their defaults.
    m_root->SetHasEndTag(true);
    if (SettingsForSmallOutput) {
        m_buildConfig.IndentStr.clear();
        m_buildConfig.NewLineStr.clear();
        m_buildConfig.SaveEmptyNode = false;
        m_buildConfig.SaveEmptyAttr = false;
        m_buildConfig.UseShortNode = true;
        m_buildConfig.TrimData = true;
        m_buildConfig.AddInfoNode = false;
    }
}

// The tree must go first: deleting a pooled node calls Free on its pool, so the pool has to be
// there until the last node of the tree is gone.
TzuXML::~TzuXML() {
    m_root.reset();
    if (m_pool) m_pool->Release();
}

// The pool is made at the first call; the destructor skips the release when there was none.
TzuXMLNodePool& TzuXML::Pool() {
    if (!m_pool) m_pool = new TzuXMLNodePool();
    return *m_pool;
}

// The type check keeps an ordinary child named "xml" from being taken for the info node. The
// search creates what it does not find, so the result is not null. A new info node is appended
// after the children already there.
TzuXMLNode& TzuXML::AddInfoNode() { return *m_root->NodeByName(u"xml", true, nSpec, true); }

} // namespace velmora
