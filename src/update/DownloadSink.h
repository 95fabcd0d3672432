#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/Transfer.h"

namespace velmora {

// The download sink: one downloaded file on its way to its temporary file.
// The bytes are written as they arrive, inflated on the way when the file is
// a pack (a zlib stream, RFC 1950), and hashed as they are written, so
// neither the download nor the inflated file is ever whole in memory and no
// second pass over the file is needed. The temporary file is created
// exclusively at the first byte and removed again unless it is kept.
class DownloadSink final : public platform::TransferSink {
public:
    explicit DownloadSink(bool pack);
    ~DownloadSink() override;
    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    bool Write(std::string_view bytes) override;

    // Bounds from the signed manifest: the transfer stops as soon as more
    // than `maxReceived` bytes arrive, or (packs) the content inflates past
    // `maxContent` bytes. Unbounded by default.
    void UstawLimity(std::uint64_t maxReceived, std::uint64_t maxContent) {
        m_maxReceived = maxReceived;
        m_maxContent = maxContent;
    }
    // The transfer was stopped for passing a bound.
    bool Przekroczony() const { return m_przekroczony; }

    // Bytes received from the server (before inflating).
    std::uint64_t Received() const { return m_received; }
    // Why this sink stopped the transfer (a damaged pack, a temporary file
    // not created or not written); empty when it did not.
    const std::u16string& Failure() const { return m_failure; }

    // Ends a complete transfer: a pack must have reached its end, the file
    // must close cleanly (both raise velmora::Error otherwise). Returns the
    // content's SHA-256 in hexadecimal, empty when the system could not
    // compute it.
    std::string Finish();
    // Keeps the finished file, with the permissions it needs to replace
    // `target` (those of `target`, or those of a new program or file), and
    // returns its name.
    std::u16string Keep(std::u16string_view target);

private:
    struct State;

    bool Open();
    bool Store(std::string_view bytes);
    bool Inflate(std::string_view in);
    void Discard();

    std::unique_ptr<State> m_state;
    bool m_pack;
    bool m_packEnded = false;
    std::u16string m_path;
    std::uint64_t m_received = 0;
    std::uint64_t m_stored = 0;
    std::uint64_t m_maxReceived = UINT64_MAX;
    std::uint64_t m_maxContent = UINT64_MAX;
    bool m_przekroczony = false;
    std::string m_head; // the first bytes of the content, enough to recognise a program
    std::u16string m_failure;
};

} // namespace velmora
