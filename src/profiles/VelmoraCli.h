#pragma once

// velmora-cli: the profile operations from the command line, for scripts
// that set up printers and for checking the formats from outside.
//
//   velmora-cli where                        the store in use (see ChooseUserRegistry)
//   velmora-cli list                         index and name of every profile
//   velmora-cli backup [FILE]                registry -> FILE or the dated backup
//   velmora-cli save FILE.s3p                registry -> profile file
//   velmora-cli load FILE.s3p [--append] [--force]
//                                            profile file -> registry, after a
//                                            raw copy of the registry's values
//                                            ("Kopie profili/<time>.reg"; of
//                                            Simplify3D's settings file:
//                                            "<time>.conf")
//   velmora-cli import-fff / export-fff / sort   see VelmoraCliFff.h
//
// Stored profiles that do not read whole are named on the error output;
// they end list, backup, save and an appending load with exit code 4 unless
// --skip-damaged is given (list prints the readable ones either way).
//
// Exit codes: 0 done, 1 an operation failed, 2 wrong usage, 3 refused
// because Simplify3D is running, 4 damaged profiles in the registry.

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace velmora {

struct CliKontekst {
    platform::IRegistry* registry = nullptr;
    platform::UserRegistryChoice wybor; // which store `registry` is
    std::function<bool()> s3dPracuje;   // Simplify3D detection
    std::u16string folderProgramu;      // ends with a separator
    std::function<std::tm()> teraz;     // local time, for the dated backup
};

// Runs one command. `args` are the arguments after the program name (UTF-8).
// Results go to `out`, errors to `err` (UTF-8).
int VelmoraCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx);

} // namespace velmora
