// The reader of Qt 5 INI files (Simplify3D's settings file) on any bytes: it
// either raises velmora::Error or gives a document in which the profile
// lists can be set, after which the file still reads, holds the lists set,
// and every other key reads as before. The bytes read as a value's text
// give the same items whether a list is kept whole or handed over item by
// item.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Error.h"
#include "platform/QtIniDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora::platform::QtIniDocument;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The bytes as a value's text: a list's items handed over one at a time
    // are those of the whole list.
    for (bool utf8 : {false, true}) {
        const QtIniDocument::Value whole = QtIniDocument::UnescapeValue(bytes, utf8);
        std::vector<std::u16string> handed;
        const QtIniDocument::Value rest =
            QtIniDocument::UnescapeValue(bytes, utf8, [&](std::u16string& item) { handed.push_back(std::move(item)); });
        if (rest.isList != whole.isList || !rest.list.empty()) std::abort();
        if (whole.isList ? handed != QtIniDocument::ToStringList(whole) : !handed.empty() || rest.text != whole.text)
            std::abort();
    }
    try {
        QtIniDocument doc = QtIniDocument::Parse(bytes, u"fuzz.conf");
        // The input's own text, cut into items, as the lists to set.
        std::vector<std::u16string> list;
        std::u16string item;
        for (std::size_t i = 0; i < size && i < 64; ++i) {
            if (data[i] == '|') {
                list.push_back(item);
                item.clear();
            } else {
                item.push_back(static_cast<char16_t>(data[i] * 257));
            }
        }
        list.push_back(item);
        const auto other = doc.Find(u"General/k");
        const std::vector<std::u16string> otherBefore =
            other ? QtIniDocument::ToStringList(*other) : std::vector<std::u16string>{};
        doc.SetStringList(u"FFFWindow/profileDatabaseContents", list);
        doc.SetStringList(u"FFFWindow/profileDatabaseNames", {});
        const QtIniDocument again = QtIniDocument::Parse(doc.Bytes(), u"again.conf");
        const auto v = again.Find(u"FFFWindow/profileDatabaseContents");
        const auto n = again.Find(u"FFFWindow/profileDatabaseNames");
        if (!v || QtIniDocument::ToStringList(*v) != list) std::abort();
        if (!n || !QtIniDocument::ToStringList(*n).empty()) std::abort();
        const auto otherAfter = again.Find(u"General/k");
        if (static_cast<bool>(other) != static_cast<bool>(otherAfter)) std::abort();
        if (other && QtIniDocument::ToStringList(*otherAfter) != otherBefore) std::abort();
    } catch (const velmora::Error&) {}
    return 0;
}
