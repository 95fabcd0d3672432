#pragma once

// zuXML: the in-memory XML tree of every file Velmora and Updrax keep, with
// its text reader and writer.
//
// The tree is deliberately simple: a node has a name, a kind, ONE text value
// (all text pieces of an element joined), one CDATA text, ordered attributes,
// ordered children and a byte stream. Values are kept in escaped form
// (ValueRAW) and unescaped by Value(). Names compare without regard to case
// (full Unicode upper-casing, see SameName).
//
// Ownership: a node owns its attributes, byte stream and children; a document
// owns its root. Add/Append hand the new object to the parent; Extract hands
// a child back to the caller (it may move to another document); Delete,
// DeleteByName, Clear and the destructors free. Lookups return borrowed
// pointers/references that stay valid until the owner frees the object.
//
// Loads never throw on bad input: they return false and keep what was read.
// File and stream errors, and exceptions thrown by callbacks, reach the caller.
//
// Typed values: Bool ("T"/"F"), Int (64-bit, read in the 32-bit range), Ext
// (double, locale's decimal separator); see TzuXMLText.h for the exact rules.
// The *Df forms take the default for unusable text. Overloads by value type
// exist for Append / ValueDf / AttrValueDf / NodeValueDf; integral arguments
// pick the Int form, floating ones the Ext form, text the string form.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "xml/TzuStream.h"
#include "xml/TzuXMLString.h"
#include "xml/TzuXMLText.h"

namespace velmora {

enum class TzuXMLNodeType : std::uint8_t {
    nNormal,           // element
    nSpec,             // processing instruction ("<?" ... "?>"), e.g. the info node "xml"
    nSpecEx,           // declaration ("<!" ... ">"), no end tag
    nComment,          // comment, its text is the value
    nByteData,         // "<&name>", 4-byte length, the bytes, end tag
    nOutputXMLRawData, // element written straight from its byte stream or a callback
};
using enum TzuXMLNodeType;

class TzuXMLNode;
class TzuXMLNodePool;
template <typename>
class TzuXMLReader;

// Called by the reader for every finished node (post-order), before it is
// attached to its parent. Skip: free the node instead; Cancel: stop the load
// (it returns false). Both are false on entry. An empty function means none.
using TzuXMLOnParseNode = std::function<void(TzuXMLNode& Node, bool& Skip, bool& Cancel)>;
// Takes a finished top-level node (TzuXML::LoadTopNodesFromString) and the
// offset of its "<" in the text; false stops the load (it returns false).
using TzuXMLOnTopNode = std::function<bool(std::unique_ptr<TzuXMLNode> Node, std::size_t Begin)>;
// Called by the writer for nByteData / nOutputXMLRawData nodes whose byte
// stream is empty: writes the raw content, already in the document's
// encoding, into Stream. An empty function means none.
using TzuXMLOnSaveNodeData = std::function<void(TzuXMLNode& Node, TzuStream& Stream)>;

// Holds a whole input text while it is parsed.
using TzuXMLBuf = std::string;

// Settings of the writer (and TrimData of the reader); a value type.
struct TzuXMLBuildConfig {
    bool Unicode;              // UTF-16 LE rather than Windows-1250; set by every load
    std::u16string IndentStr;  // added to the line prefix per level
    std::u16string NewLineStr; // line end
    bool SaveEmptyNode;        // write nodes with nothing to show
    bool SaveEmptyAttr;        // write attributes with empty values
    bool UseShortNode;         // contentless elements as "<x/>"
    bool TrimData;             // reader trims text values
    bool AddInfoNode;          // writer puts the "xml" info node first

    TzuXMLBuildConfig() { Init(); }
    // Unicode, TAB, CR LF, no empty nodes/attributes, short nodes, trimming, info node.
    void Init();

    bool operator==(const TzuXMLBuildConfig&) const = default;
};

class TzuXMLObject {
public:
    // Free for the user; never read by the library, never copied by Assign.
    std::int32_t Tag = 0;
};

// Type constraints of the value-type overloads.
template <typename T>
concept TzuXMLIntValue = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char16_t>;
template <typename T>
concept TzuXMLExtValue = std::floating_point<T>;

class TzuXMLAttr : public TzuXMLObject {
public:
    TzuXMLAttr() = default;
    // Name and value taken from `arena`, which must outlive the attribute.
    explicit TzuXMLAttr(TzuXMLArena* arena) : m_name(arena), m_valueRaw(arena) {}
    // Name unchanged, value through the escaping setter.
    TzuXMLAttr(std::u16string_view AName, std::u16string_view AValue);
    // Attributes the reader creates lie in their document's arena; deleting
    // any attribute gives its memory back to where it came from.
    static void operator delete(TzuXMLAttr* attr, std::destroying_delete_t) noexcept;

    void Assign(const TzuXMLAttr& src);

    const TzuXMLString& Name() const noexcept { return m_name; }
    void SetName(std::u16string_view name) { m_name.assign(name); }

    std::u16string Value() const;             // unescaped
    void SetValue(std::u16string_view value); // escapes
    const TzuXMLString& ValueRAW() const noexcept { return m_valueRaw; }
    void SetValueRAW(std::u16string_view raw) { m_valueRaw.assign(raw); }

    bool ValueBool() const noexcept { return GetValueBoolDf(false); }
    void SetValueBool(bool value);
    std::int64_t ValueInt() const noexcept { return GetValueIntDf(0); }
    void SetValueInt(std::int64_t value);
    double ValueExt() const noexcept { return GetValueExtDf(0.0); }
    void SetValueExt(double value);

    bool GetValueBoolDf(bool df) const noexcept;
    std::int64_t GetValueIntDf(std::int64_t df) const noexcept;
    double GetValueExtDf(double df) const noexcept;

    bool ValueDf(bool df) const noexcept { return GetValueBoolDf(df); }
    template <TzuXMLIntValue T>
    std::int64_t ValueDf(T df) const noexcept {
        return GetValueIntDf(static_cast<std::int64_t>(df));
    }
    template <TzuXMLExtValue T>
    double ValueDf(T df) const noexcept {
        return GetValueExtDf(static_cast<double>(df));
    }

private:
    template <typename>
    friend class TzuXMLReader;
    friend class TzuXMLNodePool;
    bool m_inArena = false; // shares the word of TzuXMLObject::Tag
    TzuXMLString m_name;
    TzuXMLString m_valueRaw;
};

class TzuXMLAttrs : public TzuXMLObject {
public:
    TzuXMLAttrs() = default;
    ~TzuXMLAttrs();
    TzuXMLAttrs(const TzuXMLAttrs&) = delete;
    TzuXMLAttrs& operator=(const TzuXMLAttrs&) = delete;

    int Count() const noexcept { return static_cast<int>(m_list.size()); }

    // Appends and takes ownership; returns the attribute (null for null).
    TzuXMLAttr* Add(std::unique_ptr<TzuXMLAttr> attr);
    // New attribute with an empty value, appended.
    TzuXMLAttr* Append(std::u16string_view AttrName);
    TzuXMLAttr* Append(std::u16string_view AttrName, std::u16string_view Value);
    TzuXMLAttr* Append(std::u16string_view AttrName, const char16_t* Value) {
        return Append(AttrName, std::u16string_view(Value));
    }
    TzuXMLAttr* Append(std::u16string_view AttrName, const std::u16string& Value) {
        return Append(AttrName, std::u16string_view(Value));
    }
    TzuXMLAttr* Append(std::u16string_view AttrName, bool Value);
    TzuXMLAttr* AppendInt(std::u16string_view AttrName, std::int64_t Value);
    TzuXMLAttr* AppendExt(std::u16string_view AttrName, double Value);
    template <TzuXMLIntValue T>
    TzuXMLAttr* Append(std::u16string_view AttrName, T Value) {
        return AppendInt(AttrName, static_cast<std::int64_t>(Value));
    }
    template <TzuXMLExtValue T>
    TzuXMLAttr* Append(std::u16string_view AttrName, T Value) {
        return AppendExt(AttrName, static_cast<double>(Value));
    }

    // Index of the AttrNumber-th (0-based) attribute named AttrName; -1 if fewer.
    int FindIndex(std::u16string_view AttrName, unsigned AttrNumber = 0) const noexcept;
    // Null outside 0..Count-1.
    TzuXMLAttr* AttrByIndex(int index) const noexcept;
    TzuXMLAttr* AttrByName(std::u16string_view AttrName, bool CreateIfNotExists = false);
    // When missing and CreateIfNotExists: ONE new attribute, whatever AttrNumber.
    TzuXMLAttr* AttrByName(std::u16string_view AttrName, unsigned AttrNumber, bool CreateIfNotExists);
    // Read-only lookup (never creates): AttrByName without creation.
    const TzuXMLAttr* FindAttr(std::u16string_view AttrName, unsigned AttrNumber = 0) const noexcept;

    // Get or create.
    TzuXMLAttr& ByName(std::u16string_view AttrName) { return *AttrByName(AttrName, true); }
    TzuXMLAttr& GetByName(std::u16string_view AttrName) { return ByName(AttrName); }
    TzuXMLAttr& operator[](std::u16string_view AttrName) { return ByName(AttrName); }

    // The first attribute of that name read with default; df when none.
    bool AttrValueBoolDf(std::u16string_view AttrName, bool df) const noexcept;
    std::int64_t AttrValueIntDf(std::u16string_view AttrName, std::int64_t df) const noexcept;
    double AttrValueExtDf(std::u16string_view AttrName, double df) const noexcept;
    // Unescaped value (also when empty); df when none.
    std::u16string AttrValueStrDf(std::u16string_view AttrName, std::u16string_view df) const;

    bool AttrValueDf(std::u16string_view AttrName, bool df) const noexcept { return AttrValueBoolDf(AttrName, df); }
    template <TzuXMLIntValue T>
    std::int64_t AttrValueDf(std::u16string_view AttrName, T df) const noexcept {
        return AttrValueIntDf(AttrName, static_cast<std::int64_t>(df));
    }
    template <TzuXMLExtValue T>
    double AttrValueDf(std::u16string_view AttrName, T df) const noexcept {
        return AttrValueExtDf(AttrName, static_cast<double>(df));
    }
    std::u16string AttrValueDf(std::u16string_view AttrName, std::u16string_view df) const {
        return AttrValueStrDf(AttrName, df);
    }
    std::u16string AttrValueDf(std::u16string_view AttrName, const char16_t* df) const {
        return AttrValueStrDf(AttrName, df);
    }
    std::u16string AttrValueDf(std::u16string_view AttrName, const std::u16string& df) const {
        return AttrValueStrDf(AttrName, df);
    }

    // Out-of-range indexes do nothing.
    void Delete(int index);
    void DeleteByName(std::u16string_view AttrName);
    void Clear() noexcept;
    // Clear, then a copy of every attribute of src in order.
    void Assign(const TzuXMLAttrs& src);

private:
    template <typename>
    friend class TzuXMLReader;
    friend class TzuXMLWriter;
    std::vector<std::unique_ptr<TzuXMLAttr>> m_list;
};

class TzuXMLNode : public TzuXMLObject {
public:
    TzuXMLNode();
    explicit TzuXMLNode(std::u16string_view AName, TzuXMLNodeType ANodeType = nNormal);
    ~TzuXMLNode();
    // Nodes the reader creates come from their document's pool; deleting
    // any node gives its memory back to where it came from.
    static void operator delete(TzuXMLNode* node, std::destroying_delete_t) noexcept;
    TzuXMLNode(const TzuXMLNode&) = delete;
    TzuXMLNode& operator=(const TzuXMLNode&) = delete;

    // Frees children and attributes, empties the value; name, kind, CDATA,
    // byte stream and HasEndTag stay.
    void Clear() noexcept;

    // --- children ---
    int Count() const noexcept { return static_cast<int>(m_children.size()); }
    // Appends and takes ownership; returns the node (null for null).
    TzuXMLNode* Add(std::unique_ptr<TzuXMLNode> node);
    TzuXMLNode* Append(std::u16string_view NodeName, TzuXMLNodeType NodeType = nNormal);
    TzuXMLNode* Append(std::u16string_view NodeName, std::u16string_view Value, TzuXMLNodeType NodeType = nNormal);
    TzuXMLNode* Append(std::u16string_view NodeName, const char16_t* Value, TzuXMLNodeType NodeType = nNormal) {
        return Append(NodeName, std::u16string_view(Value), NodeType);
    }
    TzuXMLNode* Append(std::u16string_view NodeName, const std::u16string& Value, TzuXMLNodeType NodeType = nNormal) {
        return Append(NodeName, std::u16string_view(Value), NodeType);
    }
    TzuXMLNode* Append(std::u16string_view NodeName, bool Value, TzuXMLNodeType NodeType = nNormal);
    TzuXMLNode* AppendInt(std::u16string_view NodeName, std::int64_t Value, TzuXMLNodeType NodeType = nNormal);
    TzuXMLNode* AppendExt(std::u16string_view NodeName, double Value, TzuXMLNodeType NodeType = nNormal);
    template <TzuXMLIntValue T>
    TzuXMLNode* Append(std::u16string_view NodeName, T Value, TzuXMLNodeType NodeType = nNormal) {
        return AppendInt(NodeName, static_cast<std::int64_t>(Value), NodeType);
    }
    template <TzuXMLExtValue T>
    TzuXMLNode* Append(std::u16string_view NodeName, T Value, TzuXMLNodeType NodeType = nNormal) {
        return AppendExt(NodeName, static_cast<double>(Value), NodeType);
    }

    // Null outside 0..Count-1.
    TzuXMLNode* NodeByIndex(int index) const noexcept;
    // Index of the NodeNumber-th (0-based) child named NodeName (and of kind
    // NodeType when CheckNodeType); -1 if fewer.
    int FindIndex(std::u16string_view NodeName, unsigned NodeNumber = 0, TzuXMLNodeType NodeType = nNormal,
                  bool CheckNodeType = false) const noexcept;
    // Position of that very object among the children; -1 if not a child.
    int FindIndex(const TzuXMLNode* Node) const noexcept;

    TzuXMLNode* NodeByName(std::u16string_view NodeName, bool CreateIfNotExists = false,
                           TzuXMLNodeType NodeType = nNormal, bool CheckNodeType = false);
    // When missing and CreateIfNotExists: ONE new node, whatever NodeNumber.
    TzuXMLNode* NodeByName(std::u16string_view NodeName, unsigned NodeNumber, bool CreateIfNotExists,
                           TzuXMLNodeType NodeType = nNormal, bool CheckNodeType = false);
    // Read-only lookup (never creates): NodeByName without creation.
    const TzuXMLNode* FindChild(std::u16string_view NodeName, unsigned NodeNumber = 0,
                                TzuXMLNodeType NodeType = nNormal, bool CheckNodeType = false) const noexcept;

    // Get or create (any kind matches; a new one is nNormal).
    TzuXMLNode& ByName(std::u16string_view NodeName) { return *NodeByName(NodeName, true, nNormal, false); }
    TzuXMLNode& GetByName(std::u16string_view NodeName) { return ByName(NodeName); }
    TzuXMLNode& operator[](std::u16string_view NodeName) { return ByName(NodeName); }

    // Path "a\b>2\c": child a, its third child b (occurrences from 0), its
    // first child c. A trailing "\" is ignored. Creation appends ONE node per
    // missing step.
    TzuXMLNode* NodeByPath(std::u16string_view NodePath, bool CreateIfNotExists = false);
    // First child named NodeName having, for every i, an attribute
    // tblAttrName[i] whose unescaped value equals tblAttrValue[i] (both
    // case-insensitive). Arrays of different length give null.
    TzuXMLNode* NodeByAttr(std::u16string_view NodeName, const std::vector<std::u16string>& tblAttrName,
                           const std::vector<std::u16string>& tblAttrValue, bool CreateIfNotExists = false);
    // NodeByAttr without creation; Recursive: then breadth-first over direct
    // children, depth-first over subtrees.
    TzuXMLNode* FindNode(std::u16string_view NodeName, const std::vector<std::u16string>& tblAttrName,
                         const std::vector<std::u16string>& tblAttrValue, bool Recursive = false);

    // Out-of-range indexes do nothing.
    void Delete(int index);
    // First child of that name, any kind.
    void DeleteByName(std::u16string_view NodeName);
    void Exchange(int Index1, int Index2);
    // Moves a child to DestIndex, the others keep their order.
    void MoveToIndex(TzuXMLNode* nChild, int DestIndex);
    // Takes the child out and hands it to the caller (null outside
    // 0..Count-1); it may be added to another node or document, and may
    // outlive this one.
    std::unique_ptr<TzuXMLNode> Extract(int index);
    // Deep copy into this node (which keeps its identity); Tag not copied.
    void Assign(const TzuXMLNode& src);

    // --- properties ---
    TzuXMLAttrs& Attr() noexcept { return m_attrs; }
    const TzuXMLAttrs& Attr() const noexcept { return m_attrs; }

    const TzuXMLString& Name() const noexcept { return m_name; }
    void SetName(std::u16string_view name) { m_name.assign(name); }
    std::u16string Value() const;             // unescaped
    void SetValue(std::u16string_view value); // escapes
    const TzuXMLString& ValueRAW() const noexcept { return m_valueRaw; }
    void SetValueRAW(std::u16string_view raw) { m_valueRaw.assign(raw); }
    const TzuXMLString& CData() const noexcept;
    void SetCData(std::u16string_view text);
    TzuXMLNodeType NodeType() const noexcept { return m_nodeType; }
    void SetNodeType(TzuXMLNodeType type) noexcept { m_nodeType = type; }
    // Set by the reader when the element's end tag was found.
    bool HasEndTag() const noexcept { return m_hasEndTag; }
    void SetHasEndTag(bool value) noexcept { m_hasEndTag = value; }

    // The node's byte stream (nByteData / nOutputXMLRawData content).
    TzuMemoryStream& ByteStream();
    const TzuMemoryStream& ByteStream() const noexcept;

    bool ValueBool() const noexcept { return GetValueBoolDf(false); }
    void SetValueBool(bool value);
    std::int64_t ValueInt() const noexcept { return GetValueIntDf(0); }
    void SetValueInt(std::int64_t value);
    double ValueExt() const noexcept { return GetValueExtDf(0.0); }
    void SetValueExt(double value);

    bool GetValueBoolDf(bool df) const noexcept;
    std::int64_t GetValueIntDf(std::int64_t df) const noexcept;
    double GetValueExtDf(double df) const noexcept;
    bool ValueDf(bool df) const noexcept { return GetValueBoolDf(df); }
    template <TzuXMLIntValue T>
    std::int64_t ValueDf(T df) const noexcept {
        return GetValueIntDf(static_cast<std::int64_t>(df));
    }
    template <TzuXMLExtValue T>
    double ValueDf(T df) const noexcept {
        return GetValueExtDf(static_cast<double>(df));
    }

    // The first child of that name (any kind, never created) read with
    // default; df when none.
    bool NodeValueBoolDf(std::u16string_view NodeName, bool df) const noexcept;
    std::int64_t NodeValueIntDf(std::u16string_view NodeName, std::int64_t df) const noexcept;
    double NodeValueExtDf(std::u16string_view NodeName, double df) const noexcept;
    // Unescaped value (also when empty); df when none.
    std::u16string NodeValueStrDf(std::u16string_view NodeName, std::u16string_view df) const;

    bool NodeValueDf(std::u16string_view NodeName, bool df) const noexcept { return NodeValueBoolDf(NodeName, df); }
    template <TzuXMLIntValue T>
    std::int64_t NodeValueDf(std::u16string_view NodeName, T df) const noexcept {
        return NodeValueIntDf(NodeName, static_cast<std::int64_t>(df));
    }
    template <TzuXMLExtValue T>
    double NodeValueDf(std::u16string_view NodeName, T df) const noexcept {
        return NodeValueExtDf(NodeName, static_cast<double>(df));
    }
    std::u16string NodeValueDf(std::u16string_view NodeName, std::u16string_view df) const {
        return NodeValueStrDf(NodeName, df);
    }
    std::u16string NodeValueDf(std::u16string_view NodeName, const char16_t* df) const {
        return NodeValueStrDf(NodeName, df);
    }
    std::u16string NodeValueDf(std::u16string_view NodeName, const std::u16string& df) const {
        return NodeValueStrDf(NodeName, df);
    }

    // Writes this node and its subtree, every line prefixed by LineBegin.
    void SaveToStream(TzuStream& AStream, const TzuXMLBuildConfig& BuildConfig, std::u16string_view LineBegin = {},
                      const TzuXMLOnSaveNodeData& AOnSaveNodeData = {});

private:
    template <typename>
    friend class TzuXMLReader;
    friend class TzuXMLWriter;
    friend class TzuXMLNodePool;

    // Frees the subtrees below this node, leaving it without children.
    void FreeChildren() noexcept;

    // A node of a loaded tree: its texts come from the document's arena.
    explicit TzuXMLNode(TzuXMLArena* arena) : m_name(arena), m_valueRaw(arena) {}

    // Rarely used parts, allocated on first use to keep nodes small.
    struct Extra {
        TzuXMLString cdata;
        TzuMemoryStream byteStream;
    };

    // First, so that they share the word of TzuXMLObject::Tag.
    TzuXMLNodeType m_nodeType = nNormal;
    bool m_hasEndTag = false;
    TzuXMLString m_name;
    TzuXMLString m_valueRaw;
    std::vector<std::unique_ptr<TzuXMLNode>> m_children;
    TzuXMLAttrs m_attrs;
    std::unique_ptr<Extra> m_extra;
    TzuXMLNodePool* m_pool = nullptr; // null: allocated with new
};

class TzuXML : public TzuXMLObject {
public:
    // SettingsForSmallOutput: no indent, no line ends, no info node.
    explicit TzuXML(bool SettingsForSmallOutput = false);
    ~TzuXML();
    TzuXML(const TzuXML&) = delete;
    TzuXML& operator=(const TzuXML&) = delete;

    // Frees the tree; the settings stay.
    void Clear() noexcept { m_root->Clear(); }

    // The root: empty name, never written; its children are the top-level nodes.
    TzuXMLNode& MainNode() noexcept { return *m_root; }
    const TzuXMLNode& MainNode() const noexcept { return *m_root; }

    // --- the root's operations ---
    int Count() const noexcept { return m_root->Count(); }
    TzuXMLNode* Add(std::unique_ptr<TzuXMLNode> node) { return m_root->Add(std::move(node)); }
    void Delete(int index) { m_root->Delete(index); }
    TzuXMLNode* NodeByIndex(int index) const noexcept { return m_root->NodeByIndex(index); }
    template <typename... Args>
    TzuXMLNode* Append(Args&&... args) {
        return m_root->Append(std::forward<Args>(args)...);
    }
    TzuXMLNode* AppendInt(std::u16string_view NodeName, std::int64_t Value, TzuXMLNodeType NodeType = nNormal) {
        return m_root->AppendInt(NodeName, Value, NodeType);
    }
    TzuXMLNode* AppendExt(std::u16string_view NodeName, double Value, TzuXMLNodeType NodeType = nNormal) {
        return m_root->AppendExt(NodeName, Value, NodeType);
    }
    TzuXMLNode* NodeByPath(std::u16string_view NodePath, bool CreateIfNotExists = false) {
        return m_root->NodeByPath(NodePath, CreateIfNotExists);
    }
    TzuXMLNode* NodeByAttr(std::u16string_view NodeName, const std::vector<std::u16string>& tblAttrName,
                           const std::vector<std::u16string>& tblAttrValue, bool CreateIfNotExists = false) {
        return m_root->NodeByAttr(NodeName, tblAttrName, tblAttrValue, CreateIfNotExists);
    }
    void DeleteByName(std::u16string_view NodeName) { m_root->DeleteByName(NodeName); }
    int FindIndex(std::u16string_view NodeName) const noexcept {
        return m_root->FindIndex(NodeName, 0, nNormal, false);
    }
    TzuXMLNode* NodeByName(std::u16string_view NodeName, bool CreateIfNotExists = false,
                           TzuXMLNodeType NewNodeType = nNormal) {
        return m_root->NodeByName(NodeName, CreateIfNotExists, NewNodeType, false);
    }
    TzuXMLNode& ByName(std::u16string_view NodeName) { return *NodeByName(NodeName, true, nNormal); }
    TzuXMLNode& GetByName(std::u16string_view NodeName) { return ByName(NodeName); }
    TzuXMLNode& operator[](std::u16string_view NodeName) { return ByName(NodeName); }

    // The top-level nSpec node "xml", appended when missing (the writer moves
    // it to the front).
    TzuXMLNode& AddInfoNode();
    // Attribute of the info node, got or created (node too).
    TzuXMLAttr& InfoNode(std::u16string_view AttrName) { return AddInfoNode().Attr().ByName(AttrName); }
    TzuXMLAttr& GetInfoNode_Attr(std::u16string_view AttrName) { return InfoNode(AttrName); }

    // --- settings ---
    bool AllowNoEndTag() const noexcept { return m_allowNoEndTag; }
    void SetAllowNoEndTag(bool value) noexcept { m_allowNoEndTag = value; }
    // LoadTopNodesFromString and LoadTopNodesFromPart hand the top-level
    // nodes over whole but the nodes below them bare: read and checked as
    // always, so that the load's result and every node's kind, end-tag flag
    // and children are the same, yet without names, values, attributes and
    // CDATA. For readers that look only at the top-level nodes: no name or
    // value below them is copied. A text holding a byte block ("<&") is read
    // in full all the same. Off by default.
    bool BareBelowTopNodes() const noexcept { return m_bareBelowTop; }
    void SetBareBelowTopNodes(bool value) noexcept { m_bareBelowTop = value; }
    const TzuXMLBuildConfig& BuildConfig() const noexcept { return m_buildConfig; }
    void SetBuildConfig(const TzuXMLBuildConfig& config) { m_buildConfig = config; }
    bool Unicode() const noexcept { return m_buildConfig.Unicode; }
    void SetUnicode(bool value) noexcept { m_buildConfig.Unicode = value; }
    const std::u16string& IndentStr() const noexcept { return m_buildConfig.IndentStr; }
    void SetIndentStr(std::u16string_view value) { m_buildConfig.IndentStr.assign(value); }
    const std::u16string& NewLineStr() const noexcept { return m_buildConfig.NewLineStr; }
    void SetNewLineStr(std::u16string_view value) { m_buildConfig.NewLineStr.assign(value); }
    bool SaveEmptyNode() const noexcept { return m_buildConfig.SaveEmptyNode; }
    void SetSaveEmptyNode(bool value) noexcept { m_buildConfig.SaveEmptyNode = value; }
    bool SaveEmptyAttr() const noexcept { return m_buildConfig.SaveEmptyAttr; }
    void SetSaveEmptyAttr(bool value) noexcept { m_buildConfig.SaveEmptyAttr = value; }
    bool UseShortNode() const noexcept { return m_buildConfig.UseShortNode; }
    void SetUseShortNode(bool value) noexcept { m_buildConfig.UseShortNode = value; }
    bool TrimData() const noexcept { return m_buildConfig.TrimData; }
    void SetTrimData(bool value) noexcept { m_buildConfig.TrimData = value; }

    // --- reading (never throws on bad input; see the file comment) ---
    // FileName is UTF-16. False (tree untouched) when the file does not exist.
    bool LoadFromFile(std::u16string_view FileName, bool ForceUnicodeWithoutID = false,
                      const TzuXMLOnParseNode& AOnParseNode = {}, bool ParseOnlyInfoNode = false);
    // Reads the whole file into memory first.
    bool LoadFromFile_Buffered(std::u16string_view FileName, bool ForceUnicodeWithoutID = false,
                               const TzuXMLOnParseNode& AOnParseNode = {}, bool ParseOnlyInfoNode = false);
    // Parses from the stream's position to its end. False (tree untouched)
    // for an empty stream or one already at its end.
    bool LoadFromStream(TzuStream& AStream, bool ForceUnicodeWithoutID = false,
                        const TzuXMLOnParseNode& AOnParseNode = {}, bool ParseOnlyInfoNode = false);
    // Parses the string's UTF-16 LE bytes (no mark added). Pass
    // ForceUnicodeWithoutID = false only when the text begins with U+FEFF.
    bool LoadFromString(std::u16string_view AString, bool ForceUnicodeWithoutID = true,
                        const TzuXMLOnParseNode& AOnParseNode = {}, bool ParseOnlyInfoNode = false);
    // Reads the string as LoadFromString(AString, true) does, but hands every
    // top-level node to AOnTopNode the moment it is read instead of keeping
    // it, so that a text of many large nodes never lies in memory as one
    // tree; text between them still goes into the root's value. A node is
    // handed over once the reader is done with it, so stopping there reads
    // nothing beyond what that node's own reading looked at. End tags
    // must match (AllowNoEndTag's repair needs the whole tree). Offsets count
    // UTF-16 code units of AString; behind a byte block of odd length, those
    // of the text as re-paired there, rounded down.
    bool LoadTopNodesFromString(std::u16string_view AString, const TzuXMLOnTopNode& AOnTopNode);
    // LoadTopNodesFromString over the beginning of a text whose rest is still
    // to come, so that a text can be read while it is being made. A node
    // whose reading reaches the end of APart is not handed over: the reading
    // stops there, and AResumeAt is where that node's "<" stands (the size of
    // APart when it ends between nodes). Reading the text from that offset on
    // gives what the whole text's reading gives from there, since a top-level
    // node's reading depends on nothing before its "<". When the reading ends
    // within APart, as the whole text's would, AResumeAt is
    // std::u16string_view::npos and the
    // result is the whole text's. APart must hold no byte block ("<&").
    bool LoadTopNodesFromPart(std::u16string_view APart, const TzuXMLOnTopNode& AOnTopNode, std::size_t& AResumeAt);
    // The same two over a text in Windows-1250, each byte the character the
    // code page gives it: a text of the code page's characters is held in
    // half the memory of UTF-16. They give what the UTF-16 form of the text
    // gives, offsets counting the same characters. The text must hold no
    // byte block ("<&"), which counts bytes of the UTF-16 image; a part's
    // reading stops before one all the same.
    bool LoadTopNodesFromCp1250(std::string_view AText, const TzuXMLOnTopNode& AOnTopNode);
    bool LoadTopNodesFromCp1250Part(std::string_view APart, const TzuXMLOnTopNode& AOnTopNode, std::size_t& AResumeAt);
    // Parses a byte image (as a file would hold it). False (tree untouched)
    // when empty.
    bool LoadFromBytes(std::string_view bytes, bool ForceUnicodeWithoutID = false,
                       const TzuXMLOnParseNode& AOnParseNode = {}, bool ParseOnlyInfoNode = false);

    // Only the first top-level node; the info node on success, else null.
    TzuXMLNode* LoadInfoFromFile(std::u16string_view FileName);
    TzuXMLNode* LoadInfoFromStream(TzuStream& AStream);
    TzuXMLNode* LoadInfoFromString(std::u16string_view AString);

    // --- writing (may add/move the info node, see AddInfoNode) ---
    // At the stream's position. BuildWithoutUnicodeID: no FF FE mark.
    void SaveToStream(TzuStream& AStream, bool BuildWithoutUnicodeID = false,
                      const TzuXMLOnSaveNodeData& AOnSaveNodeData = {});
    // Writes the same bytes as SaveToStream but leaves the document as it
    // is: the info node is written as SaveToStream would make it, from a
    // copy.
    void SaveToStreamUnchanged(TzuStream& AStream, bool BuildWithoutUnicodeID = false,
                               const TzuXMLOnSaveNodeData& AOnSaveNodeData = {});
    // Creates missing parent folders, then writes straight into the file.
    void SaveToFile(std::u16string_view FileName, bool BuildWithoutUnicodeID = false,
                    const TzuXMLOnSaveNodeData& AOnSaveNodeData = {});
    // The same, building the whole text in memory and writing it in one piece.
    void SaveToFile_Buffered(std::u16string_view FileName, bool BuildWithoutUnicodeID = false,
                             const TzuXMLOnSaveNodeData& AOnSaveNodeData = {});
    // The text as a string (with the mark: beginning with U+FEFF). With
    // Unicode off the 8-bit text is decoded from Windows-1250.
    std::u16string SaveToString(bool BuildWithoutUnicodeID = false, const TzuXMLOnSaveNodeData& AOnSaveNodeData = {});
    // The byte image that SaveToStream writes.
    std::string SaveToBytes(bool BuildWithoutUnicodeID = false, const TzuXMLOnSaveNodeData& AOnSaveNodeData = {});

    // Deepest element nesting the reader accepts; deeper input makes the load
    // return false (keeping what was read) instead of exhausting the stack.
    static constexpr int MaxDepth = 256;

private:
    bool Parse(std::string_view bytes, bool ForceUnicodeWithoutID, const TzuXMLOnParseNode& AOnParseNode,
               bool ParseOnlyInfoNode);
    // UTF-16 text read where it lies (the caller keeps it alive); image is
    // its byte image, when the caller has it.
    bool ParseView(std::u16string_view text, const TzuXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode,
                   std::string_view image = {});
    bool ReadWide(TzuXMLReader<char16_t>& reader, bool ParseOnlyInfoNode);
    // The top-level reading of a text, or of a part of one when `resumeAt`
    // is given (LoadTopNodesFromPart).
    template <typename Char>
    bool ReadTopNodes(std::basic_string_view<Char> text, const TzuXMLOnTopNode& onTop, std::size_t* resumeAt);
    // 8-bit text read as it is, each byte decoded while names and values are
    // taken.
    bool ParseCp1250(std::string_view text, const TzuXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode);
    TzuXMLNode* InfoNodeAfterLoad();
    void Save(TzuStream& AStream, bool BuildWithoutUnicodeID, const TzuXMLOnSaveNodeData& AOnSaveNodeData,
              bool changeInfoNode);

    // Nodes of loaded trees. Shared with the nodes taken out of the document,
    // so it is given up (TzuXMLNodePool::Release) rather than deleted.
    TzuXMLNodePool* m_pool = nullptr;
    TzuXMLNodePool& Pool();
    std::unique_ptr<TzuXMLNode> m_root;
    TzuXMLBuildConfig m_buildConfig;
    bool m_allowNoEndTag = false;
    bool m_bareBelowTop = false;
};

} // namespace velmora
