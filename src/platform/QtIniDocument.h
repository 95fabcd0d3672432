#pragma once

// The INI files of Qt 5's QSettings (IniFormat, no text codec set), as
// Simplify3D on Linux keeps its settings in them. Qt 5 reads such a file
// byte by byte as Latin-1 unless it begins with a UTF-8 byte-order mark, so
// everything outside printable ASCII is written as a \xNNNN escape; raw
// UTF-8 would come back garbled.
//
// The document keeps the file's bytes. Reading finds each key as Qt 5 finds
// it (groups, key escapes, quoting, continuation lines, comments, the last of
// several lines of one key wins); a change replaces only the value of the
// changed key (or adds one line, or one group at the end), so every other
// group, key, value, comment and blank line stays byte for byte as it was.
//
// A file Qt 5 itself reports as malformed (a group line without its closing
// bracket, a line that is neither a group, a key with '=' nor a comment)
// raises velmora::Error "<file>, line <n>: <reason>": such a file is never
// written over.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::platform {

class QtIniDocument {
public:
    // A value as Qt 5 reads it from the text behind '=': a string list when
    // an unquoted comma appears, else one string.
    struct Value {
        bool isList = false;
        std::u16string text;
        std::vector<std::u16string> list;
    };

    // Throws velmora::Error naming `fileName` and the line.
    static QtIniDocument Parse(std::string bytes, std::u16string_view fileName);

    // Keys are full paths as QSettings names them: "Group/key" ("key" alone
    // in the General group). The value is read from the file's text when it
    // is asked for: the document keeps no second copy of the profiles.
    std::optional<Value> Find(std::u16string_view key) const;
    // Takes a list's items one at a time, as ToStringList gives them, as
    // soon as each is read; `use` may move from the item.
    using ItemSink = std::function<void(std::u16string& item)>;
    // Find, with a list's items handed to `item` instead of kept (the
    // value's `list` stays empty): a long list never lies in memory whole.
    // A value that is no list comes back as Find gives it.
    std::optional<Value> Find(std::u16string_view key, const ItemSink& item) const;
    // How many bytes of the file's text hold the key's value (0 when the key
    // is missing): its unescaped text has no more units than that.
    std::size_t ValueTextSize(std::u16string_view key) const;
    // True when some key lies in `group` or below it.
    bool HasGroup(std::u16string_view group) const;
    // Stores the list as Qt 5 stores a QStringList. `key` must name a group.
    // Throws velmora::Error (the document unchanged) when the file's text
    // would not give the list back.
    void SetStringList(std::u16string_view key, const std::vector<std::u16string>& list);

    const std::string& Bytes() const noexcept { return m_bytes; }

    // The pieces of the format, each as Qt 5 does it.
    static void EscapeKey(std::u16string_view key, std::string& out);
    static std::u16string UnescapeKey(std::string_view text);
    static void EscapeString(std::u16string_view text, std::string& out);
    // Items beginning with '@' get a second '@'; an empty list is
    // "@Invalid()"; a list of one item is written as that item alone.
    static void EscapeStringList(const std::vector<std::u16string>& items, std::string& out);
    // `utf8`: the file began with a UTF-8 byte-order mark.
    static Value UnescapeValue(std::string_view text, bool utf8);
    static Value UnescapeValue(std::string_view text, bool utf8, const ItemSink& item);
    // What QSettings::value(key).toStringList() gives for the value: a plain
    // string is a list of one item (an empty one too), "@Invalid()" the empty
    // list, "@@..." the text behind the first '@'.
    // The items move out of `value`.
    static std::vector<std::u16string> ToStringList(Value value);

private:
    struct KeyLine {
        std::size_t section; // index into m_sections
        std::size_t valueBegin, end;
    };
    struct Section {
        std::u16string prefix;      // "" for General, else "Group/"
        std::size_t headerEnd;      // where its first line may go
        std::size_t lastKeyEnd = 0; // end of its last key's text, 0 without keys
    };

    void Reparse();
    void Insert(std::u16string_view key, const std::vector<std::u16string>& list);
    std::size_t LineAfter(std::size_t pos) const;
    std::string Separator(std::size_t pos) const;

    std::string m_bytes;
    std::u16string m_fileName;
    bool m_utf8 = false;
    std::vector<Section> m_sections;
    std::vector<KeyLine> m_lines;
    std::unordered_map<std::u16string, std::size_t> m_index; // key -> its last line
};

} // namespace velmora::platform
