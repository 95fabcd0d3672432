#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Published properties of plain C++ objects: the reflection that object
// serialisation works over. A class lists its published properties in order
// (its ancestors' first, each class's own in declaration order), each with
// its name, kind and typed access. The window layer adapts its own objects to
// the same interface.

namespace velmora {

enum class TzuPropKind {
    Integer,     // up to 32 bits, signed or unsigned (Ord, as a signed 32-bit value)
    Char,        // 8-bit character (Ord: the code; text through the 8-bit code page)
    WideChar,    // 16-bit character (Ord: the code)
    Enumeration, // Ord: the ordinal; Identifiers: the type's identifiers, lowest ordinal first
    Float,       // Float, with FloatType
    Set,         // Ord: bit n set = member with ordinal n (n < 32); Identifiers of the member type
    Class,       // Object: the referenced object, may be null
    String,      // Text
    AnsiString,  // Text, kept in the 8-bit code page by the object
    Variant,     // Text (empty for a null variant); reading stores a string variant
    Int64,       // Ord
    Other,       // methods and everything else: neither written nor read
};

enum class TzuFloatType { Single, Double, Extended, Comp, Currency };

class TzuPersistent;

struct TzuPropInfo {
    std::u16string Name;
    TzuPropKind Kind = TzuPropKind::Other;
    TzuFloatType FloatType = TzuFloatType::Double;
    std::vector<std::u16string> Identifiers;

    std::function<std::int64_t()> GetOrd;
    std::function<void(std::int64_t)> SetOrd;
    std::function<long double()> GetFloat;
    std::function<void(long double)> SetFloat;
    std::function<std::u16string()> GetText;
    std::function<void(const std::u16string&)> SetText;
    std::function<TzuPersistent*()> GetObject;
};

class TzuPersistent {
public:
    virtual ~TzuPersistent() = default;
    // Appends the published properties; a derived class calls its base first.
    virtual void ListProperties(std::vector<TzuPropInfo>& /*props*/) {}
};

// A list of strings as an object: written and read as "Items" / "i" nodes.
class TzuStrings : public TzuPersistent {
public:
    std::vector<std::u16string> Items;
};

// Builders for the property list.
namespace prop {

template <typename T>
TzuPropInfo Ordinal(std::u16string name, TzuPropKind kind, T& field, std::vector<std::u16string> identifiers = {}) {
    TzuPropInfo p;
    p.Name = std::move(name);
    p.Kind = kind;
    p.Identifiers = std::move(identifiers);
    p.GetOrd = [&field] { return static_cast<std::int64_t>(field); };
    p.SetOrd = [&field](std::int64_t v) { field = static_cast<T>(v); };
    return p;
}

template <typename T>
TzuPropInfo Integer(std::u16string name, T& field) {
    return Ordinal(std::move(name), TzuPropKind::Integer, field);
}

inline TzuPropInfo Boolean(std::u16string name, bool& field) {
    TzuPropInfo p;
    p.Name = std::move(name);
    p.Kind = TzuPropKind::Enumeration;
    p.Identifiers = {u"False", u"True"};
    p.GetOrd = [&field] { return field ? 1 : 0; };
    p.SetOrd = [&field](std::int64_t v) { field = v != 0; };
    return p;
}

template <typename T>
TzuPropInfo Float(std::u16string name, TzuFloatType type, T& field) {
    TzuPropInfo p;
    p.Name = std::move(name);
    p.Kind = TzuPropKind::Float;
    p.FloatType = type;
    p.GetFloat = [&field] { return static_cast<long double>(field); };
    p.SetFloat = [&field](long double v) { field = static_cast<T>(v); };
    return p;
}

inline TzuPropInfo Text(std::u16string name, TzuPropKind kind, std::u16string& field) {
    TzuPropInfo p;
    p.Name = std::move(name);
    p.Kind = kind;
    p.GetText = [&field] { return field; };
    p.SetText = [&field](const std::u16string& v) { field = v; };
    return p;
}

template <typename T>
TzuPropInfo Object(std::u16string name, T*& field) {
    TzuPropInfo p;
    p.Name = std::move(name);
    p.Kind = TzuPropKind::Class;
    p.GetObject = [&field]() -> TzuPersistent* { return field; };
    return p;
}

} // namespace prop

} // namespace velmora
