/*
 * Looks up, reads, creates, moves and changes files through POSIX calls and std::filesystem,
 * taking UTF-16 paths that are converted before the system sees them. Both readers go through
 * OpenRegularFile, which turns away folders, FIFOs and devices, and then hold the descriptor in an
 * FdCloser so that each return closes it. One reader gathers the whole file under a size limit,
 * the other hands it on piece by piece. The functions keep no state between calls, so each answer
 * about a path holds only for the moment it was asked.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Utf.h"
#include "platform/Memory.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// Listed as single characters so that there is no terminating zero and sizeof gives exactly 4, the
// length the view needs.
constexpr char kElfMagicBytes[] = {'\x7f', 'E', 'L', 'F'};
constexpr std::string_view kElfMagic(kElfMagicBytes, sizeof kElfMagicBytes);

std::string Native(std::u16string_view path) { return Utf16ToUtf8(path); }

// Follows links, so a link whose target is gone counts as nothing there.
bool StatOf(std::u16string_view path, struct stat& st) {
    if (path.empty()) {
        return false;
    }
    return ::stat(Native(path).c_str(), &st) == 0;
}

} // namespace

std::u16string TempFolder() {
    std::u16string folder;
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && *env != '\0') {
        folder = Utf8ToUtf16(env);
    } else {
        folder = u"/tmp";
    }
    if (folder.back() != kPathSeparator) {
        folder.push_back(kPathSeparator);
    }
    return folder;
}

// The file is created, not just named: on success it exists, empty and open to its owner only, and
// the caller has to remove it. An empty result means failure.
std::u16string CreateUniqueTempFile(std::u16string_view folder, std::u16string_view prefix) {
    std::u16string base(folder);
    if (base.empty()) {
        return {};
    }
    if (base.back() != kPathSeparator) {
        base.push_back(kPathSeparator);
    }
    base += prefix;

    static constexpr char16_t kChars[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 gen(seed());
    // Both bounds are included: 26 + 26 + 10 characters have indexes 0 to 61, and index 62 would
    // be the terminating zero.
    std::uniform_int_distribution<int> pick(0, 61);

    for (int attempt = 0; attempt < 100; ++attempt) {
        std::u16string name = base;
        for (int i = 0; i < 6; ++i) {
            name.push_back(kChars[pick(gen)]);
        }
        name += u".tmp";
        // O_EXCL with O_CREAT never opens an existing file and never follows
        // a link at the final component, whatever it points to.
        const int fd = ::open(Native(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a taken name is worth another try; a missing folder or a refused permission would
        // fail the same way each time.
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

namespace {

std::u16string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return u"a folder";
    if (S_ISFIFO(mode)) return u"a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return u"a device";
    if (S_ISSOCK(mode)) return u"a socket";
    return u"not a regular file";
}

std::u16string ErrorText(int error) { return Utf8ToUtf16(std::strerror(error)); }

// Opens `path` for reading when it names a regular file (links followed);
// otherwise fills in `result` and gives -1. `st` is the opened file's.
int OpenRegularFile(std::u16string_view path, FileContents& result, struct stat& st) {
    const std::string native = Native(path);
    // The look comes before the open because opening a device or FIFO can itself have effects. An
    // empty path skips stat, so errno would be stale and ENOENT stands in for it.
    if (path.empty() || ::stat(native.c_str(), &st) != 0) {
        const int error = path.empty() ? ENOENT : errno;
        result.status = error == ENOENT ? FileContents::Missing : FileContents::Failed;
        result.what = ErrorText(error);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = FileContents::NotAFile;
        result.what = KindOf(st.st_mode);
        return -1;
    }
    // Not blocking: something else may have taken the name since the look.
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        result.what = ErrorText(errno);
        return -1;
    }
    // Asks the descriptor rather than the name, so the type and size the callers use belong to the
    // file really opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.status = FileContents::NotAFile;
        result.what = KindOf(st.st_mode);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Owns the descriptor it is given, so it must be built only after the check for a negative one and
// must not be copied.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

} // namespace

// From this size on, a file read whole comes into large pages.
constexpr off_t kLargeFile = off_t{4} << 20;

FileContents ReadRegularFile(std::u16string_view path, std::uint64_t limit) {
    FileContents result;
    struct stat st {};
    const int fd = OpenRegularFile(path, result, st);
    if (fd < 0) return result;
    const FdCloser closer{fd};
    // Checked before reserving, so that an oversized file costs no memory. A file of exactly
    // `limit` bytes is still accepted.
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        result.what = u"too large";
        return result;
    }
    // A large file (Simplify3D's settings with hundreds of profiles) fills
    // its buffer at once: large pages spare a fault every 4 KiB.
    result.bytes.reserve(static_cast<std::size_t>(st.st_size));
    // Has to stand between reserve and resize: the buffer must exist to be advised, and resize
    // writes zeros through it, which already brings its pages in.
    if (st.st_size >= kLargeFile) AdviseLargeBuffer(result.bytes.data(), result.bytes.capacity());
    result.bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    // Past the size seen at opening the file is read into a small buffer
    // first: the read that finds the end must not make the whole buffer
    // grow (and be copied) for nothing.
    char beyond[16 * 1024];
    for (;;) {
        // For a 10-byte file the first read may bring all 10, and the next goes to `beyond` and
        // finds the end. A file reporting size 0 but having content, as under /proc, arrives
        // wholly through `beyond`.
        const bool within = have < result.bytes.size();
        const ssize_t n = within ? ::read(fd, result.bytes.data() + have, result.bytes.size() - have)
                                 : ::read(fd, beyond, sizeof beyond);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.what = ErrorText(errno);
            result.bytes.clear();
            return result;
        }
        if (n == 0) break;
        if (!within) result.bytes.append(beyond, static_cast<std::size_t>(n));
        have += static_cast<std::size_t>(n);
        // It grew while being read.
        if (have > limit) {
            result.what = u"too large";
            result.bytes.clear();
            return result;
        }
    }
    // Cuts off the zeros left at the end when the file shrank after its size was taken.
    result.bytes.resize(have);
    result.status = FileContents::Read;
    return result;
}

// Calls `opened` once, before any piece, with the size seen at opening; the file may yield more or
// less than that. Pieces already handed to `take` are not withdrawn when a later read fails, so
// only the final status tells whether the content is complete.
FileContents ReadRegularFileInPieces(std::u16string_view path, const std::function<void(std::uint64_t)>& opened,
                                     const std::function<void(std::string_view)>& take,
                                     const std::function<std::span<char>()>& room) {
    FileContents result;
    struct stat st {};
    const int fd = OpenRegularFile(path, result, st);
    if (fd < 0) return result;
    const FdCloser closer{fd};
    opened(static_cast<std::uint64_t>(st.st_size));
    std::string piece;
    for (;;) {
        // Asked anew before each read, so the caller can move its target along. Without `room`, or
        // when it gives an empty span, the piece lies in a local buffer that the next read
        // overwrites, so `take` must copy what it wants to keep.
        std::span<char> to = room ? room() : std::span<char>();
        if (to.empty()) {
            piece.resize(kFilePieceSize);
            to = piece;
        }
        to = to.first(std::min(to.size(), kFilePieceSize));
        ssize_t n;
        do {
            n = ::read(fd, to.data(), to.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            result.what = ErrorText(errno);
            return result;
        }
        if (n == 0) break;
        take(std::string_view(to.data(), static_cast<std::size_t>(n)));
    }
    result.status = FileContents::Read;
    return result;
}

bool FileExists(std::u16string_view path) {
    struct stat st {};
    return StatOf(path, st) && !S_ISDIR(st.st_mode);
}

bool FolderExists(std::u16string_view path) {
    struct stat st {};
    return StatOf(path, st) && S_ISDIR(st.st_mode);
}

// Uses lstat, so a link is removed itself and its target stays, even when that target is a folder.
bool RemoveFile(std::u16string_view path) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    const std::string native = Native(path);
    if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return false;
    }
    return ::unlink(native.c_str()) == 0;
}

bool CopyFileTo(std::u16string_view source, std::u16string_view dest, bool failIfExists) {
    if (source.empty() || dest.empty() || !FileExists(source)) {
        return false;
    }
    std::error_code ec;
    const auto options = failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    const bool copied = fs::copy_file(PathFromU16(source), PathFromU16(dest), options, ec);
    return copied && !ec;
}

bool MoveFileTo(std::u16string_view source, std::u16string_view dest) {
    if (source.empty() || dest.empty()) {
        return false;
    }
    const std::string from = Native(source);
    const std::string to = Native(dest);
    struct stat st {};
    // A dangling link at the destination also counts as taken, since lstat does not follow it. The
    // check is needed because rename would replace an existing file silently.
    if (::lstat(from.c_str(), &st) != 0 || ::lstat(to.c_str(), &st) == 0) {
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    // errno is still the one from rename; no call may come between them.
    if (errno != EXDEV) {
        return false;
    }
    // Another file system: copy, then remove the source.
    if (!CopyFileTo(source, dest, true)) {
        return false;
    }
    // When the source cannot be removed the copy is taken back, so that a failed move does not
    // leave the file in both places.
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

// Replaces an existing destination in one step, so others see either the old file or the new one.
// Unlike MoveFileTo it does not fall back to copying, and so fails across file systems.
bool RenameOver(std::u16string_view source, std::u16string_view dest) {
    if (source.empty() || dest.empty()) {
        return false;
    }
    return ::rename(Native(source).c_str(), Native(dest).c_str()) == 0;
}

// An existing target passes on its mode, with owner read and write added: 0555 becomes 0755.
// Without one the file gets 0644, or 0755 when its first bytes mark an ELF image or a script.
void GiveReplacementPermissions(std::u16string_view file, std::u16string_view target, std::string_view firstBytes) {
    std::error_code ec;
    fs::perms perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const fs::file_status st = fs::status(PathFromU16(target), ec);
    if (!ec && fs::is_regular_file(st)) {
        perms = st.permissions() & fs::perms::mask;
        perms |= fs::perms::owner_read | fs::perms::owner_write;
    } else if (firstBytes.starts_with(kElfMagic) || firstBytes.starts_with("#!")) {
        perms |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    }
    fs::permissions(PathFromU16(file), perms, fs::perm_options::replace, ec);
}

std::optional<std::uint32_t> ReadAttributes(std::u16string_view path) {
    struct stat st {};
    if (!StatOf(path, st)) {
        return std::nullopt;
    }
    // Looks at the owner's write bit alone, whoever is asking.
    return (st.st_mode & S_IWUSR) ? 0u : kAttrReadOnly;
}

bool WriteAttributes(std::u16string_view path, std::uint32_t attributes) {
    struct stat st {};
    if (!StatOf(path, st)) {
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly) {
        // Setting takes write from everyone, but clearing gives it back to the owner only: 0664
        // becomes 0444 and then 0644.
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    return ::chmod(Native(path).c_str(), mode) == 0;
}

bool CreateFolderTree(std::u16string_view path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    const fs::path p = PathFromU16(path);
    fs::create_directories(p, ec);
    // The result of create_directories is not used, because it is false also when the folder was
    // already there.
    return fs::is_directory(p, ec);
}

std::u16string ExecutablePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    return PathToU16(exe);
}

} // namespace velmora::platform
