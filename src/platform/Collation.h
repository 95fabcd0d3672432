#pragma once

#include <string_view>

// The order in which people expect names in a list: letters before their
// case and accents, in the rules of the user's language. Negative, zero or
// positive as `a` sorts before, with or after `b`; zero only for the same
// text, so that a sort gives one order whatever the input order.
//
// Windows compares in the user's locale (CompareStringEx). Elsewhere a table
// of our own covers the Latin letters with Polish rules: the letters with
// Polish diacritics are letters of their own right after their base letter
// ("Lublin" < "Łódź" < "Mława", "łowicz" < "Łódź"); other accents and the
// case only decide between names that are otherwise equal (lower case
// first); blanks and punctuation come before digits, digits before letters,
// other scripts after them.
//
// Implemented in posix/Collation.cpp and win32/Collation.cpp.

namespace velmora::platform {

int CollateNames(std::u16string_view a, std::u16string_view b);

} // namespace velmora::platform
