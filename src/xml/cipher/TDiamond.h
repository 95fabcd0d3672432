#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The Diamond2 block cipher (16-byte block, 10 rounds) with a byte-wise
// plaintext-feedback mode, string encryption and a text encoding of its own.
// 8-bit strings (std::string) are byte strings.
//
// One instance holds its feedback state: one thread at a time. The key is
// never part of any message or log.

namespace velmora {

using TCipherBlock = std::array<std::uint8_t, 16>;

class TDiamond {
public:
    static constexpr int kRounds = 10;
    static constexpr std::size_t kSBoxSize = 40960; // 10 rounds x 16 positions x 256

    // Unkeyed: every table and block is zero until the first SetKey.
    TDiamond();
    // Burns the key material.
    ~TDiamond();
    TDiamond(const TDiamond&) = delete;
    TDiamond& operator=(const TDiamond&) = delete;

    const std::string& Key() const { return m_UserKey; }
    // Key schedule, then the feedback mode restarts from an all-zero block.
    void SetKey(std::string_view userKey);

    TCipherBlock EncryptBlock(const TCipherBlock& plainText) const;
    TCipherBlock DecryptBlock(const TCipherBlock& cipherText) const;

    void CFBStart(const TCipherBlock& iv);
    // Transform the first `size` bytes of `buffer` (at most `length`) in place;
    // the state carries over between calls.
    void CFBEncrypt(int size, std::uint8_t* buffer, std::size_t length);
    void CFBDecrypt(int size, std::uint8_t* buffer, std::size_t length);
    void CFBEncrypt(int size, std::string& buffer);
    void CFBDecrypt(int size, std::string& buffer);

    std::string EncryptAnsiString(std::string_view plainText) const;
    std::string DecryptAnsiString(std::string_view cipherText) const;

    std::string Base64Encode(std::string_view s) const;
    std::string Base64Decode(std::string_view s) const;

    // Overwrites the key with zeros and empties it; zeros every table and
    // block. The component is unkeyed afterwards.
    void Burn();

    // Entry (r, p, x) of the substitution tables and their inverses.
    std::uint8_t S(int r, int p, int x) const { return m_s[Index(r, p, x)]; }
    std::uint8_t SI(int r, int p, int x) const { return m_si[Index(r, p, x)]; }

private:
    static std::size_t Index(int r, int p, int x) {
        return static_cast<std::size_t>(r) * 4096 + static_cast<std::size_t>(p) * 256 + static_cast<std::size_t>(x);
    }
    void AdvanceFeedback();

    std::string m_UserKey;
    std::unique_ptr<std::uint8_t[]> m_s;
    std::unique_ptr<std::uint8_t[]> m_si;
    TCipherBlock m_tcbPrevCipher{};
    TCipherBlock m_tcbPlain{};
    std::int32_t m_iECBPos = 0;
};

// Encipher / decipher the whole content of a memory stream in place with a
// freshly keyed component (same length). An empty stream stays unchanged.
class TzuMemoryStream;
void DiamondEncryptStream(TzuMemoryStream& stream, std::string_view key);
void DiamondDecryptStream(TzuMemoryStream& stream, std::string_view key);

} // namespace velmora
