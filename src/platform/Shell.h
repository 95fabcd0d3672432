#pragma once

#include <string>
#include <string_view>

// Starting programs and opening documents through the system shell.
// Implemented in posix/Shell.cpp and win32/Shell.cpp.

namespace velmora::platform {

// Window show codes, with the values of the Windows API.
inline constexpr int kShowHidden = 0; // SW_HIDE
inline constexpr int kShowNormal = 1; // SW_SHOWNORMAL
inline constexpr int kShow = 5;       // SW_SHOW

// Asks the shell to apply `verb` ("open", "print", ...; empty = the default
// verb) to `file` with the parameter string `parameters`, in the working
// folder `folder` (empty = inherited), with the window show code `showCmd`.
// Returns at once: true when the program or document was started, false when
// the shell refused. The started process is not waited for.
//
// Windows: ShellExecuteW with the desktop window as owner; `parameters` is
// handed over as it stands.
//
// Elsewhere only "open" (or empty) is known. An executable `file` is started
// directly (no command interpreter is involved: nothing in `file` or
// `parameters` is interpreted by a shell); `parameters` is split into
// arguments by the Windows command-line rules (blanks separate, double quotes
// group, backslashes escape quotes only before a quote), so a parameter
// string written for Windows means the same here. Any other file is handed
// to "xdg-open" as its only argument and `parameters` is ignored. The show
// code has no equivalent and is ignored. The child is detached (it outlives
// the caller and leaves no zombie).
bool ShellExecuteVerb(std::u16string_view verb, std::u16string_view file, std::u16string_view parameters,
                      std::u16string_view folder, int showCmd);

} // namespace velmora::platform
