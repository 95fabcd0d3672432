#pragma once

// velmora-cli's commands for Simplify3D's own profile files and the order
// of the list:
//
//   velmora-cli import-fff FILE... [--replace|--keep|--skip] [--force] [--skip-damaged]
//                                   .fff files -> appended to the registry's list
//   velmora-cli export-fff FOLDER [--all|NAME...] [--overwrite] [--skip-damaged]
//                                   registry's profiles -> one .fff file each
//   velmora-cli sort [--force] [--skip-damaged]
//                                   sorts the registry's list by name
//
// A name clash on import needs one of --replace (in its place), --keep
// (both) or --skip; without one nothing is written. Export never replaces an
// existing file without --overwrite. --force writes while Simplify3D runs.
// Before the registry is written its values are copied raw, as "load" does.
// Damaged stored profiles stop import-fff, sort and exporting all of them
// (exit code 4) unless --skip-damaged; files that are not a readable profile
// are named, the others imported, and the exit code is 1.

#include <ostream>
#include <string>
#include <vector>

#include "profiles/VelmoraCli.h"

namespace velmora {

inline constexpr const char* kUsageFff =
    "       velmora-cli import-fff FILE... [--replace|--keep|--skip] [--force] [--skip-damaged]\n"
    "       velmora-cli export-fff FOLDER [--all|NAME...] [--overwrite] [--skip-damaged]\n"
    "       velmora-cli sort [--force] [--skip-damaged]\n";

// The commands; `args` begin with the command's name. Errors of the layers
// below reach the caller.
int CliImportFff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx);
int CliEksportFff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx);
int CliSortuj(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx);

} // namespace velmora
