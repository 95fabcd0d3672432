/*
 * Takes a download piece by piece, inflates it if it is packed, and hashes and stores the content
 * in a temporary file. Write counts the raw bytes, opens the file at the first non-empty piece and
 * passes the data to Store, directly or through Inflate. Finish then checks and closes the file
 * and returns the digest, and Keep hands the path to the caller. A failure or an exceeded limit is
 * remembered: later writes return false and Finish throws. A file not taken with Keep is deleted
 * by the destructor.
 */
#include "update/DownloadSink.h"

#include <algorithm>
#include <climits>
#include <optional>

#include <zlib.h>

#include "base/Error.h"
#include "common/TPF_WersjaPliku.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "platform/net/Signature.h"

namespace velmora {

namespace {

constexpr std::u16string_view kZlyPack = u"Pobrany plik jest uszkodzony (błąd rozpakowania).";
constexpr std::size_t kKawalek = 256 * 1024;

} // namespace

// Kept on the heap because zlib's internal state points back to its z_stream, which therefore must
// not move.
struct DownloadSink::State {
    platform::OutputFile file;
    platform::Sha256Stream digest;
    z_stream z{};
    bool zlib = false;
    std::string out;
};

DownloadSink::DownloadSink(bool pack) : m_state(std::make_unique<State>()), m_pack(pack) {
    if (m_pack) {
        if (inflateInit(&m_state->z) != Z_OK) throw Error(std::u16string(u"Nie można rozpakować pliku (zlib)."));
        // Set only after inflateInit succeeds, so inflateEnd is called just for a stream that was
        // really set up.
        m_state->zlib = true;
        m_state->out.resize(kKawalek);
    }
}

DownloadSink::~DownloadSink() {
    if (m_state->zlib) inflateEnd(&m_state->z);
    Discard();
}

bool DownloadSink::Write(std::string_view bytes) {
    if (!m_failure.empty() || m_przekroczony) return false;
    // Subtracting from the limit avoids an overflow in the sum. With a limit of 100 and 90
    // received, 10 more pass and 11 are refused as a whole.
    if (bytes.size() > m_maxReceived - m_received) {
        m_przekroczony = true;
        return false;
    }
    m_received += bytes.size();
    if (bytes.empty()) return true;
    if (!m_state->file.IsOpen() && !Open()) return false;
    return m_pack ? Inflate(bytes) : Store(bytes);
}

std::string DownloadSink::Finish() {
    if (!m_failure.empty()) throw Error(m_failure);
    if (m_przekroczony) throw Error(std::u16string(u"Pobrany plik przekracza rozmiar podany w liście plików."));
    // A download cut short raises no error in Inflate, which just waits for more input; it is
    // noticed here.
    if (m_pack && !m_packEnded) throw Error(std::u16string(kZlyPack));
    if (m_state->file.IsOpen() && !m_state->file.Close()) throw Error(u"Nie można zapisać pliku " + m_path);
    const std::optional<platform::Sha256Digest> skrot = m_state->digest.Final();
    return skrot ? platform::Sha256DigestHex(*skrot) : std::string();
}

std::u16string DownloadSink::Keep(std::u16string_view target) {
    std::u16string out = std::move(m_path);
    // A moved-from string has no guaranteed content; clearing it makes sure Discard will not
    // delete the file the caller now owns.
    m_path.clear();
    // The command list's move keeps a file's permissions, so the file gets
    // now those it needs in its place.
    platform::GiveReplacementPermissions(out, target, m_head);
    return out;
}

bool DownloadSink::Open() {
    m_path = PlikTemp(u"Temp");
    if (m_path.empty()) {
        m_failure = u"Nie można utworzyć pliku tymczasowego w " + FolderTemp();
        return false;
    }
    // PlikTemp has just created the file exclusively; it is reopened without
    // following a link that might have taken its place, and must still be
    // empty.
    if (!m_state->file.OpenEmpty(m_path)) {
        m_failure = u"Nie można utworzyć pliku " + m_path;
        return false;
    }
    return true;
}

bool DownloadSink::Store(std::string_view bytes) {
    // This limit counts unpacked bytes, so a small packed file cannot grow past it.
    if (bytes.size() > m_maxContent - m_stored) {
        m_przekroczony = true;
        return false;
    }
    m_stored += bytes.size();
    // The first four bytes may arrive in several pieces; with three held, one more is taken.
    if (m_head.size() < 4) m_head.append(bytes.substr(0, 4 - m_head.size()));
    m_state->digest.Update(bytes);
    if (!m_state->file.Write(bytes)) {
        m_failure = u"Nie można zapisać pliku " + m_path;
        return false;
    }
    return true;
}

// What follows the end of the zlib stream is ignored.
bool DownloadSink::Inflate(std::string_view in) {
    z_stream& z = m_state->z;
    std::string& out = m_state->out;
    while (!in.empty() && !m_packEnded) {
        // avail_in is narrower than size_t on 64-bit platforms, so very large input is fed in
        // portions.
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX / 2));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = piece;
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            const std::size_t produced = out.size() - z.avail_out;
            // Output is stored before rc is judged, because the call that ends the stream can also
            // deliver its last bytes.
            if (produced > 0 && !Store(std::string_view(out.data(), produced))) return false;
            if (rc == Z_STREAM_END) {
                m_packEnded = true;
                break;
            }
            if (rc == Z_BUF_ERROR) break; // all input taken, all output given
            if (rc != Z_OK) {
                m_failure = kZlyPack;
                return false;
            }
            // Room left in the buffer means nothing is pending; a full one needs another round
            // even without input.
            if (z.avail_in == 0 && z.avail_out != 0) break;
        }
        in.remove_prefix(piece - z.avail_in);
        // Input left over before the end of the stream would make the outer loop run without
        // progress.
        if (z.avail_in != 0 && !m_packEnded) {
            m_failure = kZlyPack;
            return false;
        }
    }
    return true;
}

void DownloadSink::Discard() {
    // Closed first, since Windows normally refuses to delete an open file.
    if (m_state->file.IsOpen()) m_state->file.Close();
    if (!m_path.empty()) {
        platform::RemoveFile(m_path);
        m_path.clear();
    }
}

} // namespace velmora
