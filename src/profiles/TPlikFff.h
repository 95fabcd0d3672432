#pragma once

// Simplify3D's own profile files (".fff"): one profile's XML text, as
// Simplify3D imports and exports profiles one at a time and as they are
// shared. Reading accepts every form such a file comes in; writing gives the
// form Simplify3D writes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TS3DProfil;

class TPlikFff {
public:
    // The extension, with its dot.
    static constexpr std::u16string_view kRozszerzenie = u".fff";

    // The profile in a file's bytes: UTF-8 with or without a byte-order mark,
    // UTF-16 (either byte order, with or without a mark), Windows-1250 when
    // the text is not UTF-8; CR LF, LF or CR. Null when the bytes are not a
    // readable profile: empty, not well-formed, cut short, or without a
    // "profile" element as the only element at the top. The profile's
    // document holds the declaration <?xml version="..."?> (the file's
    // version, "1.0" when it has none) followed by the "profile" element, so
    // that it stays one profile in Simplify3D's registry list; comments and
    // other nodes around the element are left out.
    static std::unique_ptr<TS3DProfil> Czytaj(std::string_view bytes);

    // The file's bytes: UTF-8 without a mark, the declaration
    // <?xml version="1.0"?>, two blanks of indentation, empty elements
    // written out, the system's line ends (CR LF on Windows, LF elsewhere).
    // The profile's own writer settings play no part.
    static std::string Tekst(TS3DProfil& profil);

    // A file name (without folder and extension) for a profile name that
    // every file system takes: the characters <>:"/\|?*, control characters
    // and broken surrogates become "_", as do trailing dots and blanks; a
    // reserved device name (CON, NUL, COM1, ... also before a dot) gets "_"
    // behind it; a very long name is shortened; an empty one becomes
    // "Bez nazwy".
    static std::u16string NazwaPliku(std::u16string_view nazwaProfilu);

    // The file names (with the extension) for a list of profiles, in order:
    // NazwaPliku, and names that would be the same file on a file system
    // that ignores letter case numbered " (2)", " (3)", ...
    static std::vector<std::u16string> NazwyPlikow(const std::vector<std::u16string>& nazwyProfili);
};

} // namespace velmora
