/*
 * Turns text into UTF-8 whatever code page is asked for, and returns paths unchanged as their
 * short form.
 */
#include "platform/ScriptFile.h"

#include "base/Utf.h"

namespace velmora::platform {

std::string AnsiText(std::u16string_view text, unsigned /*codePage*/, bool& exact) {
    exact = true;
    return Utf16ToUtf8(text);
}

std::u16string ShortPathName(std::u16string_view path) { return std::u16string(path); }

} // namespace velmora::platform
