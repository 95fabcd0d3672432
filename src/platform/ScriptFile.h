#pragma once

#include <string>
#include <string_view>

// The finaliser's self-removal script and the text it is written in.
//
// CreateScriptFile is portable (ScriptFile.cpp, through OutputFile); the
// rest is implemented in posix/ScriptFile.cpp and win32/ScriptFile.cpp.

namespace velmora::platform {

// Creates the file `path` with `bytes`. The file is created exclusively:
// an existing file or link of that name is never opened or followed, and
// the result is false. Away from Windows the file gets mode 0700 (the owner
// alone reads, writes and runs it). A file that cannot be written whole is
// removed again and the result is false.
bool CreateScriptFile(std::u16string_view path, std::string_view bytes);

// `text` in the code page `codePage` (0: the system's ANSI code page), as
// WideCharToMultiByte makes it; `exact` tells whether every character had
// an equivalent. Away from Windows there is no such code page: UTF-8.
std::string AnsiText(std::u16string_view text, unsigned codePage, bool& exact);

// Windows: the short (8.3) form of an existing path, which the ANSI code
// page can always spell; the path itself when there is none. Elsewhere:
// the path.
std::u16string ShortPathName(std::u16string_view path);

} // namespace velmora::platform
