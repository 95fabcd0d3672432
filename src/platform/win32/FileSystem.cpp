/*
 * Carries out file and folder operations through the Win32 API on paths held as UTF-16 text, which
 * Wide converts for each call. Attributes is the common probe behind the existence checks,
 * ReadAttributes and OpenRegularFile. Both readers open their file through OpenRegularFile, which
 * fills in the reason when it refuses, and they set the status Read only once the end of the file
 * has been reached. RenameOver waits out short holds by other programs, and CreateFolderTree makes
 * missing parents by recursion that stops at the length RootLength gives.
 */
#include "platform/FileSystem.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/WinText.h"

namespace velmora::platform {

using win32::FromWide;
using win32::Wide;

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

DWORD Attributes(std::u16string_view path) {
    // No system call is made for an empty path, so GetLastError says nothing about it;
    // OpenRegularFile therefore picks the error code itself in that case.
    if (path.empty()) return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(Wide(path).c_str());
}

// Length of the root part that cannot be created: "C:\", "\\server\share\",
// "\\?\C:\" or a leading "\".
std::size_t RootLength(const std::wstring& path) {
    // Two leading separators start a network share or a prefixed path.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t i = 2;
        if (path.size() > 3 && (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3])) {
            i = 4; // \\?\ and \\.\ prefixes: a drive or UNC\server\share follows
            // For "\\?\C:\x" the colon is at index 5 and the separator at 6, so the root is the
            // first 7 characters.
            if (path.size() >= i + 2 && path[i + 1] == L':')
                return path.size() > i + 2 && IsSeparator(path[i + 2]) ? i + 3 : i + 2;
        }
        int parts = 0;
        // Steps over two parts and the separator after each, the server and then the share:
        // "\\srv\share\dir" gives 12, the length of "\\srv\share\".
        while (i < path.size() && parts < 2) {
            while (i < path.size() && !IsSeparator(path[i])) ++i;
            ++parts;
            if (i < path.size()) ++i;
        }
        return i;
    }
    // "C:\x" gives 3; "C:" and the drive-relative "C:x" give 2.
    if (path.size() >= 2 && path[1] == L':') return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
    if (!path.empty() && IsSeparator(path[0])) return 1;
    return 0;
}

bool DirectoryExists(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

// The result ends in a backslash in every case; when the system names no folder it is a backslash
// alone.
std::u16string TempFolder() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    // On success the count leaves out the terminating null, but for a short buffer it is the size
    // needed. A count that reaches the buffer size therefore means that nothing usable was
    // written.
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    std::u16string folder = n > 0 && n < buffer.size() ? FromWide(buffer.data(), n) : std::u16string();
    if (folder.empty() || folder.back() != u'\\') folder += u'\\';
    return folder;
}

std::u16string CreateUniqueTempFile(std::u16string_view folder, std::u16string_view prefix) {
    // GetTempFileNameW with uUnique 0 creates the file with CREATE_NEW and
    // moves on to the next number while a name is taken.
    wchar_t buffer[MAX_PATH + 1] = {};
    // On success the file already exists, empty, and is the caller's to remove. An empty result
    // means that none was made.
    if (GetTempFileNameW(Wide(folder).c_str(), Wide(prefix).c_str(), 0, buffer) == 0) return {};
    return FromWide(buffer, wcslen(buffer));
}

bool FileExists(std::u16string_view path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(std::u16string_view path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

std::u16string SystemErrorText(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return u"permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return u"the file is in use";
    default:
        return u"system error " + std::u16string(FromWide(std::to_wstring(error)));
    }
}

} // namespace

namespace {

// Opens `path` for reading when it names a file on a disk; otherwise fills
// in `result` and gives INVALID_HANDLE_VALUE.
HANDLE OpenRegularFile(std::u16string_view path, FileContents& result) {
    const DWORD a = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        // GetLastError is read before any other system call can replace the code that Attributes
        // left.
        const DWORD error = path.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
        result.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileContents::Missing
                                                                                       : FileContents::Failed;
        result.what = SystemErrorText(error);
        return INVALID_HANDLE_VALUE;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
        result.status = FileContents::NotAFile;
        result.what = u"a folder";
        return INVALID_HANDLE_VALUE;
    }
    // Sharing all three kinds of access lets a file be read while another program has it open for
    // writing, and does not stop others from renaming or deleting it meanwhile.
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.what = SystemErrorText(GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    // Pipes and devices (CON, NUL, COM1) are no files to read whole.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        result.status = FileContents::NotAFile;
        result.what = u"a device";
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// Closes the handle on every way out of the readers. It is created only after the handle has been
// found valid.
struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() { CloseHandle(handle); }
};

} // namespace

// Bytes are handed back only with the status Read; the failing paths leave them empty. A file of
// exactly `limit` bytes is accepted.
FileContents ReadRegularFile(std::u16string_view path, std::uint64_t limit) {
    FileContents result;
    HANDLE file = OpenRegularFile(path, result);
    if (file == INVALID_HANDLE_VALUE) return result;
    const HandleCloser closer{file};
    LARGE_INTEGER size{};
    // This check spares reading a file that is plainly too large. When the size cannot be had, the
    // check inside the loop still enforces the limit.
    if (GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) > limit) {
        result.what = u"too large";
        return result;
    }
    if (size.QuadPart > 0) result.bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    // The chunk size also bounds the excess: at most 64 KiB beyond the limit are held before the
    // file is refused.
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            result.what = SystemErrorText(GetLastError());
            result.bytes.clear();
            return result;
        }
        // A successful read of zero bytes marks the end of the file.
        if (got == 0) break;
        result.bytes.append(chunk.data(), got);
        // It grew while being read.
        if (result.bytes.size() > limit) {
            result.bytes.clear();
            result.what = u"too large";
            return result;
        }
    }
    result.status = FileContents::Read;
    return result;
}

// Hands the file on piece by piece without keeping it whole. Pieces already given to `take` are
// not taken back when a later read fails, so the caller must look at the final status before
// relying on them.
FileContents ReadRegularFileInPieces(std::u16string_view path, const std::function<void(std::uint64_t)>& opened,
                                     const std::function<void(std::string_view)>& take,
                                     const std::function<std::span<char>()>& room) {
    FileContents result;
    HANDLE file = OpenRegularFile(path, result);
    if (file == INVALID_HANDLE_VALUE) return result;
    const HandleCloser closer{file};
    LARGE_INTEGER size{};
    // Called once before the first piece. The size is only a hint: 0 stands for an empty file as
    // well as an unknown size, and the file may change while it is read.
    opened(GetFileSizeEx(file, &size) && size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0);
    std::vector<char> piece;
    for (;;) {
        // `room` can offer the caller's own memory, which saves a copy and must stay valid until
        // `take` returns. Without it, or when it offers nothing, the local buffer is used and
        // allocated on first need.
        std::span<char> to = room ? room() : std::span<char>();
        if (to.empty()) {
            piece.resize(kFilePieceSize);
            to = piece;
        }
        // A larger offer is cut, so no piece exceeds kFilePieceSize.
        to = to.first(std::min(to.size(), kFilePieceSize));
        DWORD got = 0;
        if (!ReadFile(file, to.data(), static_cast<DWORD>(to.size()), &got, nullptr)) {
            result.what = SystemErrorText(GetLastError());
            return result;
        }
        if (got == 0) break;
        take(std::string_view(to.data(), got));
    }
    result.status = FileContents::Read;
    return result;
}

bool RemoveFile(std::u16string_view path) { return !path.empty() && DeleteFileW(Wide(path).c_str()) != FALSE; }

bool CopyFileTo(std::u16string_view source, std::u16string_view dest, bool failIfExists) {
    if (source.empty() || dest.empty()) return false;
    return CopyFileW(Wide(source).c_str(), Wide(dest).c_str(), failIfExists ? TRUE : FALSE) != FALSE;
}

bool MoveFileTo(std::u16string_view source, std::u16string_view dest) {
    if (source.empty() || dest.empty()) return false;
    // MoveFileW fails when the destination exists; RenameOver is the one that replaces.
    return MoveFileW(Wide(source).c_str(), Wide(dest).c_str()) != FALSE;
}

bool RenameOver(std::u16string_view source, std::u16string_view dest) {
    if (source.empty() || dest.empty()) return false;
    const std::wstring from = Wide(source);
    const std::wstring to = Wide(dest);
    // Windows refuses to replace a file that another program holds open
    // without sharing its deletion. Virus scanners and indexers open a file
    // just written for a moment, so such a refusal is waited out for about a
    // second; a read-only file or a folder in the way is refused at once.
    constexpr DWORD kWaits[] = {10, 20, 40, 80, 160, 320, 400};
    // Seven waits add up to 1030 ms and allow eight attempts in all.
    for (std::size_t attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        // Access denied can mean a held file or a lasting refusal, so the target's attributes
        // decide. A missing target, a read-only file or a folder ends the attempts.
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD a = GetFileAttributesW(to.c_str());
            held = a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
        }
        if (!held || attempt == std::size(kWaits)) {
            // Reading the attributes may have changed the last error; the caller gets the code of
            // the failed move.
            SetLastError(error);
            return false;
        }
        Sleep(kWaits[attempt]);
    }
}

void GiveReplacementPermissions(std::u16string_view, std::u16string_view, std::string_view) {}

std::optional<std::uint32_t> ReadAttributes(std::u16string_view path) {
    const DWORD a = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return static_cast<std::uint32_t>(a);
}

bool WriteAttributes(std::u16string_view path, std::uint32_t attributes) {
    if (path.empty()) return false;
    // No attribute at all is written as "normal", the one word that stands
    // for it.
    const DWORD a = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(Wide(path).c_str(), a) != FALSE;
}

// For "C:\a\b\" the trailing separator is dropped, the call for "C:\a" runs first, and then "b" is
// made inside it. Parents already made stay when a later step fails.
bool CreateFolderTree(std::u16string_view path) {
    std::wstring p = Wide(path);
    // The search for the last separator below looks for backslashes only.
    for (auto& c : p)
        if (c == L'/') c = L'\\';
    const std::size_t root = RootLength(p);
    while (p.size() > root && p.size() > 1 && IsSeparator(p.back())) p.pop_back();
    if (p.empty()) return false;
    if (DirectoryExists(p)) return true;
    if (p.size() <= root) return false; // a drive or share that does not exist cannot be made
    const std::size_t cut = p.find_last_of(L'\\');
    // A cut inside the root ends the recursion: in "C:\a" it is at 2, before the root length 3, so
    // only "a" itself is created.
    if (cut != std::wstring::npos && cut >= root && cut > 0) {
        if (!CreateFolderTree(FromWide(std::wstring_view(p).substr(0, cut)))) return false;
    }
    if (CreateDirectoryW(p.c_str(), nullptr)) return true;
    // Someone else may have made it meanwhile.
    return DirectoryExists(p);
}

std::u16string ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A path that does not fit fills the buffer and returns its full size, so only a smaller
        // count is a whole path. The buffer doubles from 260 and the search gives up after the
        // attempt with 33280.
        if (n < buffer.size()) return FromWide(buffer.data(), n);
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace velmora::platform
