#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// File system services of the platform. Every path is UTF-16 text in the
// platform's own form. No function throws: failures are reported through the
// result, as the callers (update client, finaliser, file routines) expect to
// go on after a failed file operation.
//
// Implemented in posix/FileSystem.cpp and win32/FileSystem.cpp.

namespace velmora::platform {

// The separator of path components ('\\' on Windows, '/' elsewhere).
#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
#else
inline constexpr char16_t kPathSeparator = u'/';
#endif

// Windows takes '/' as a separator too.
constexpr bool IsPathSeparator(char16_t c) { return c == kPathSeparator || (kPathSeparator == u'\\' && c == u'/'); }

// Do file names compare without regard to case (Windows)?
#ifdef _WIN32
inline constexpr bool kPathsIgnoreCase = true;
#else
inline constexpr bool kPathsIgnoreCase = false;
#endif

// `path` with this system's separators: away from Windows every '\\'
// becomes '/'; Windows paths stay as they are.
inline std::u16string NativeSeparators(std::u16string path) {
    if (kPathSeparator == u'/') {
        for (char16_t& c : path)
            if (c == u'\\') c = u'/';
    }
    return path;
}

// File attribute bits, with the values of the Windows attribute word.
// Away from Windows only kAttrReadOnly has a meaning (the owner's write
// permission is missing); the other bits read as 0 and are ignored on write.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrArchive = 0x20;

// The system's folder for temporary files, always with a trailing separator.
// Windows: GetTempPathW. Elsewhere: $TMPDIR when set and not empty, else /tmp.
std::u16string TempFolder();

// Creates a new, empty, unique file in `folder` and returns its full name.
// The file is created exclusively: an existing file or link of the chosen
// name is never opened, followed or truncated (a fresh name is tried
// instead), so callers may write to the returned name without racing
// another process. The name begins with `prefix` (Windows: its first three
// characters, as GetTempFileNameW does) and ends with ".tmp".
// Returns an empty string when no file could be created.
std::u16string CreateUniqueTempFile(std::u16string_view folder, std::u16string_view prefix);

// True when `path` names an existing file system object that is not a
// folder (a file; on POSIX also a link to one).
bool FileExists(std::u16string_view path);

// True when `path` names an existing folder.
bool FolderExists(std::u16string_view path);

// The whole contents of a file that the user keeps (a store, a profile
// file). Only a regular file is read: a folder, FIFO, device or socket is
// refused before it is opened (links are followed), so that a read never
// blocks and never takes something else for an empty or short file.
struct FileContents {
    enum Status { Read, Missing, NotAFile, Failed };
    Status status = Failed;
    std::string bytes;   // Read: the contents
    std::u16string what; // NotAFile, Failed: why, as "a folder", "permission denied"
};
// A file larger than `limit` bytes is not read: Failed, "too large".
FileContents ReadRegularFile(std::u16string_view path, std::uint64_t limit = UINT64_MAX);

// The same file handed over in pieces of at most kFilePieceSize bytes, in
// order, so that a large file is never held whole: `opened` gets the size
// the file has when it is opened (it may still change while it is read),
// then `take` each piece. `bytes` of the result stays empty. An exception
// from either ends the reading (the file is closed) and passes on.
// With `room`, each piece is read straight into the memory it returns, when
// that is not empty (at most its size), so that a reader that keeps the
// bytes anyway need not copy them.
inline constexpr std::size_t kFilePieceSize = 256 * 1024;
FileContents ReadRegularFileInPieces(std::u16string_view path, const std::function<void(std::uint64_t)>& opened,
                                     const std::function<void(std::string_view)>& take,
                                     const std::function<std::span<char>()>& room = {});

// Deletes one file (not a folder). False when it could not be deleted or did
// not exist. Does not touch the attributes: callers clear read-only first.
bool RemoveFile(std::u16string_view path);

// Copies `source` to `dest`. With `failIfExists` an existing `dest` makes the
// copy fail; otherwise it is replaced. False on any failure.
bool CopyFileTo(std::u16string_view source, std::u16string_view dest, bool failIfExists);

// Moves (renames) `source` to `dest`; across volumes the system copies and
// deletes. An existing `dest` makes the move fail (as MoveFileW without
// flags). False on any failure.
bool MoveFileTo(std::u16string_view source, std::u16string_view dest);

// Moves `source` over `dest` in one step: an existing `dest` is replaced,
// never removed first (rename; MoveFileExW with MOVEFILE_REPLACE_EXISTING).
// False on any failure; then both files are as they were.
bool RenameOver(std::u16string_view source, std::u16string_view dest);

// Gives `file`, which is about to replace `target`, the permissions it needs
// there: those of `target` when it exists (the owner keeps reading and
// writing it), else read and write for the owner and reading for others,
// and running for everyone when `firstBytes` (the file's beginning) begin a
// program (an ELF image or a "#!" script). Windows keeps no such bits:
// nothing happens there.
void GiveReplacementPermissions(std::u16string_view file, std::u16string_view target, std::string_view firstBytes);

// The attribute word of an existing file or folder, nullopt when it cannot
// be read (missing file).
std::optional<std::uint32_t> ReadAttributes(std::u16string_view path);

// Sets the attribute word (bits above). False on failure.
bool WriteAttributes(std::u16string_view path, std::uint32_t attributes);

// Creates the folder with all missing parents. True when the folder exists
// afterwards. An empty path creates nothing and gives false.
bool CreateFolderTree(std::u16string_view path);

// Full path of the running program's executable file (Windows:
// GetModuleFileNameW of the process; Linux: /proc/self/exe resolved).
// Empty when it cannot be determined.
std::u16string ExecutablePath();

} // namespace velmora::platform
