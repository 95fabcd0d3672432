#pragma once

// velmora-cli's commands for Simplify3D's own profile files and the order
// of the list:
//
//   velmora-cli import-fff FILE... [--replace|--keep|--skip] [--force]
//                                   .fff files -> appended to the registry's list
//   velmora-cli export-fff FOLDER [--all|NAME...] [--overwrite]
//                                   registry's profiles -> one .fff file each
//   velmora-cli sort [--force]      sorts the registry's list by name
//
// A name clash on import needs one of --replace (in its place), --keep
// (both) or --skip; without one nothing is written. Export never replaces an
// existing file without --overwrite. --force writes while Simplify3D runs.

#include <ostream>
#include <string>
#include <vector>

#include "profiles/VelmoraCli.h"

namespace velmora {

inline constexpr const char* kUsageFff =
    "       velmora-cli import-fff FILE... [--replace|--keep|--skip] [--force]\n"
    "       velmora-cli export-fff FOLDER [--all|NAME...] [--overwrite]\n"
    "       velmora-cli sort [--force]\n";

// The commands; `args` begin with the command's name. Errors of the layers
// below reach the caller.
int CliImportFff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx);
int CliEksportFff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx);
int CliSortuj(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx);

} // namespace velmora
