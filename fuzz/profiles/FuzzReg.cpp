// The registry export reader on any bytes: it either raises velmora::Error or
// gives a document whose written form reads back to the same written form.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/Error.h"
#include "platform/RegFileStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora::platform::RegDocument;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        RegDocument doc = RegDocument::Parse(bytes, u"fuzz.reg");
        // A change must keep the file readable too.
        const std::uint8_t value[] = {0x41, 0, 0, 0, 0, 0};
        doc.SetValue(u"HKEY_CURRENT_USER\\Software\\Simplify3D\\S3D-Software\\FFFWindow", u"profileDatabaseNames", 7,
                     value, sizeof value);
        const std::string once = doc.Serialize();
        const std::string twice = RegDocument::Parse(once, u"again.reg").Serialize();
        if (once != twice) std::abort();
        const RegDocument reread = RegDocument::Parse(once, u"again.reg");
        const auto* v = reread.FindValue(u"HKEY_CURRENT_USER\\Software\\Simplify3D\\S3D-Software\\FFFWindow",
                                         u"profileDatabaseNames");
        if (!v || v->type != 7 || v->data.size() != sizeof value) std::abort();
    } catch (const velmora::Error&) {}
    return 0;
}
