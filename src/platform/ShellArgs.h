#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// Splits a parameter string into arguments by the Windows command-line rules
// (those of CommandLineToArgvW for the arguments after the program name):
// blanks and tabs separate arguments outside double quotes; 2n backslashes
// before a quote give n backslashes and the quote opens or closes a quoted
// part; 2n+1 backslashes before a quote give n backslashes and a literal
// quote; backslashes elsewhere are literal; "" inside a quoted part is a
// literal quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view parameters);

} // namespace velmora::platform
