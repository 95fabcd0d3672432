#pragma once

// What velmora-cli's commands share when they read the store's profiles and
// write them back: the refusal while Simplify3D runs, the damaged stored
// profiles named on the error output, and a write that keeps a raw copy of
// the store first and says what went wrong.

#include <ostream>
#include <string>

#include "profiles/VelmoraCli.h"

namespace velmora {

class TS3DProfile;

namespace cli {

// Exit code of a command stopped by damaged stored profiles.
inline constexpr int kUszkodzone = 4;

// "1 profile", "2 profiles".
std::string Profili(int n);

// True when the command may write: Simplify3D is not running, or `force`.
// Otherwise says why on `err`.
bool MoznaPisac(bool force, std::ostream& err, const CliKontekst& ctx);

// Reads the store's list into `lista`. Stored texts that do not read whole
// are named on `err`; unless `skipDamaged`, that ends the command (false),
// since writing the list back would drop them.
bool WczytajRejestr(TS3DProfile& lista, bool skipDamaged, std::ostream& err, const CliKontekst& ctx);

// Writes `lista` to the store after a raw copy of what it holds now (its
// path in `kopia`); without that copy nothing is written. False, with the
// reason on `err`, when the copy or the write fails.
bool ZapiszRejestr(TS3DProfile& lista, std::ostream& err, const CliKontekst& ctx, std::u16string& kopia);

} // namespace cli
} // namespace velmora
