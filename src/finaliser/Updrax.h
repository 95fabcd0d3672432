#pragma once

#include <string>
#include <string_view>
#include <vector>

// Updrax, the update finaliser: started by Velmora as it exits, with the
// path of a command file as its only parameter. It shows its progress
// window, waits for Velmora to end, carries out the command list (which
// puts the new files in place and starts Velmora again) and finally has
// its own executable removed by a small script that then removes itself.

namespace velmora {

class TUpdrax_Data;

// The first free name of the self-removal script: Updrax's own path
// without its extension, a number from 0 up and `rozszerzenie` (".cmd" on
// Windows, ".sh" elsewhere): "%s%d.cmd".
std::u16string NazwaPlikuCMD(std::u16string_view sciezkaUpdrax, std::u16string_view rozszerzenie);

// The six lines of the batch file that removes `s` (Updrax) until it is
// gone, then the batch file `cmd` itself.
std::vector<std::u16string> LinieBatch(std::u16string_view s, std::u16string_view cmd);

// The lines, each ended by CR LF, in the code page `codePage` (0: the
// system's ANSI code page), no byte-order mark.
std::string TekstBatch(const std::vector<std::u16string>& linie, unsigned codePage);

// The POSIX shell script that does the same: it takes the executable as
// its first argument, so no path is ever part of its text.
std::string_view SkryptUsuwania();

// A parameter string that the Windows command-line rules split back into
// `tekst` alone.
std::u16string CytujParametr(std::u16string_view tekst);

// The files that the list would move or copy into place and that are
// missing when their turn comes: the source of every CopyFile item, except
// a file moved aside before another item puts a file in its place (the
// backup of a file that is not installed yet may be missing). The list is
// followed in order, so a file that an earlier item puts in place counts as
// present and one that an earlier item moves away or deletes as missing.
std::vector<std::u16string> BrakujacePliki(const TUpdrax_Data& data);

// The whole program; `parametry` are the parameters after the program
// name. Returns the exit code.
int UruchomUpdrax(const std::vector<std::u16string>& parametry);

} // namespace velmora
