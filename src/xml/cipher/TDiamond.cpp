/*
 * Implements a 16-byte block cipher whose substitution tables are all derived from the key, with a
 * byte-wise CFB mode, a chained string format and a printable text encoding on top. SetKey must
 * run first: it fills the forward tables, inverts them and restarts the feedback state. Both CFB
 * directions share that state and carry it from call to call, while the string methods are const
 * and leave it alone. CFB and the start of the string chain use only block encryption; the inverse
 * tables serve DecryptBlock.
 */
#include "xml/cipher/TDiamond.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "xml/cipher/crc_32.h"

namespace velmora {

namespace {

// Overwrites memory in a way the optimiser may not drop.
void SecureZero(void* data, std::size_t size) {
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
    while (size-- > 0) {
        *p++ = 0;
    }
}

// The key-driven generator of the key schedule.
class KeyRand {
public:
    // Holds a reference to the key and rewrites its bytes while drawing, so the caller must pass a
    // scratch copy. The key must not be empty, since Next reads a byte before it checks the
    // length.
    KeyRand(std::string& key, const std::uint8_t* s) : m_key(key), m_s(s) {}

    // From now on key bytes are first substituted through this table, so it must be completely
    // filled before the call.
    void SetPrevious(std::size_t tableOffset) {
        m_prev = tableOffset;
        m_hasPrev = true;
    }

    // Returns a number from 0 to bound inclusive. A bound of 0 has one possible answer and uses up
    // no key byte.
    int Next(int bound) {
        if (bound == 0) {
            return 0;
        }
        // Smallest all-ones mask that covers bound: 5 gives 7, 200 gives 255. Draws above bound
        // are rejected and repeated.
        int mask = 0;
        while (mask < bound) {
            mask = (mask << 1) | 1;
        }
        const std::size_t len = m_key.size();
        int tries = 0;
        int v;
        do {
            auto b = static_cast<std::uint8_t>(m_key[m_k - 1]);
            if (m_hasPrev) {
                b = m_s[m_prev + b];
                // The substituted byte replaces the old one, so each pass over the key sees
                // different bytes.
                m_key[m_k - 1] = static_cast<char>(b);
            }
            m_a = crc32Step(m_a, b);
            ++m_k;
            if (m_k > len) {
                m_k = 1;
                // Mixing in the length at each wrap keeps a key apart from its own repetition:
                // without it "ab" and "abab" would feed the same bytes to the CRC.
                m_a = crc32Step(m_a, static_cast<std::uint8_t>(len & 255));
                m_a = crc32Step(m_a, static_cast<std::uint8_t>((len >> 8) & 255));
            }
            v = static_cast<int>(m_a & static_cast<std::uint32_t>(mask));
            ++tries;
            // Ends the rejection loop by the 98th try. The mask is below twice bound, so one
            // subtraction is enough: with bound 5, a draw of 7 becomes 2.
            if (tries >= 98 && v > bound) {
                v -= bound;
            }
        } while (v > bound);
        return v;
    }

private:
    std::string& m_key;
    const std::uint8_t* m_s;
    std::size_t m_k = 1;
    std::uint32_t m_a = kCrc32Start;
    std::size_t m_prev = 0;
    bool m_hasPrev = false;
};

// Bit j of Y[i] is bit j of X[(i + j) mod 16].
TCipherBlock Permute(const TCipherBlock& x) {
    TCipherBlock y{};
    for (int i = 0; i < 16; ++i) {
        std::uint8_t v = 0;
        for (int j = 0; j < 8; ++j) {
            // Each output byte takes one bit from eight neighbouring input bytes, wrapping at 16:
            // for i = 12, bit 5 comes from byte 17 & 15 = 1. This spreads a change in one byte
            // over eight bytes in the next round.
            v |= static_cast<std::uint8_t>(x[(i + j) & 15] & (1u << j));
        }
        y[i] = v;
    }
    return y;
}

// Bit j of Y[i] is bit j of X[(i - j) mod 16].
TCipherBlock PermuteInverse(const TCipherBlock& x) {
    TCipherBlock y{};
    for (int i = 0; i < 16; ++i) {
        std::uint8_t v = 0;
        for (int j = 0; j < 8; ++j) {
            v |= static_cast<std::uint8_t>(x[(i - j + 16) & 15] & (1u << j));
        }
        y[i] = v;
    }
    return y;
}

TCipherBlock BlockAt(std::string_view bytes, std::size_t offset) {
    TCipherBlock b{};
    std::memcpy(b.data(), bytes.data() + offset, 16);
    return b;
}

void Append(std::string& out, const TCipherBlock& b) { out.append(reinterpret_cast<const char*>(b.data()), b.size()); }

// Stores v low byte first, whatever the byte order of the machine.
void PutLE32(TCipherBlock& b, int offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The component's own alphabet: 64 printable characters, "." not among them.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int AlphabetValue(char c) {
    const char* p = std::strchr(kAlphabet, c);
    // strchr also finds the terminating zero, so '\0' needs its own test. 128 lies outside the
    // valid range 0 to 63.
    return (c != '\0' && p != nullptr) ? static_cast<int>(p - kAlphabet) : 128;
}

} // namespace

TDiamond::TDiamond() : m_s(new std::uint8_t[kSBoxSize]()), m_si(new std::uint8_t[kSBoxSize]()) {}

TDiamond::~TDiamond() { Burn(); }

void TDiamond::SetKey(std::string_view userKey) {
    m_UserKey.assign(userKey);
    // The generator needs at least one byte, so an empty key becomes a single zero byte.
    std::string key = m_UserKey.empty() ? std::string(1, '\0') : m_UserKey;

    KeyRand rand(key, m_s.get());
    std::array<bool, 256> taken{};
    for (int r = 0; r < kRounds; ++r) {
        for (int p = 0; p < 16; ++p) {
            const std::size_t table = Index(r, p, 0);
            taken.fill(false);
            // Builds a permutation of 0 to 255: each value n goes to the q-th place still free,
            // counted from 0. As n + 1 places are free and q is at most n, the search stays inside
            // the table. If 255 went to place 3 and q is 3 again, 254 skips that place and lands
            // in 4.
            for (int n = 255; n >= 0; --n) {
                int q = rand.Next(n);
                int place = 0;
                while (taken[place]) {
                    ++place;
                }
                while (q-- > 0) {
                    ++place;
                    while (taken[place]) {
                        ++place;
                    }
                }
                m_s[table + place] = static_cast<std::uint8_t>(n);
                taken[place] = true;
            }
            rand.SetPrevious(table);
        }
    }
    // Each table is a permutation, so every entry of its inverse gets set exactly once.
    for (std::size_t t = 0; t < kSBoxSize; t += 256) {
        for (int x = 0; x < 256; ++x) {
            m_si[t + m_s[t + x]] = static_cast<std::uint8_t>(x);
        }
    }
    SecureZero(key.data(), key.size());

    m_tcbPlain.fill(0);
    // Starting here makes the cipher ready for CFB and drops any position left from an earlier
    // key.
    CFBStart(m_tcbPlain);
}

TCipherBlock TDiamond::EncryptBlock(const TCipherBlock& plainText) const {
    TCipherBlock y{};
    for (int i = 0; i < 16; ++i) {
        y[i] = S(0, i, plainText[i]);
    }
    // Round 0 only substitutes; every later round permutes first. DecryptBlock undoes these steps
    // in exactly the reverse order.
    for (int r = 1; r < kRounds; ++r) {
        y = Permute(y);
        for (int i = 0; i < 16; ++i) {
            y[i] = S(r, i, y[i]);
        }
    }
    return y;
}

TCipherBlock TDiamond::DecryptBlock(const TCipherBlock& cipherText) const {
    TCipherBlock y{};
    for (int i = 0; i < 16; ++i) {
        y[i] = SI(kRounds - 1, i, cipherText[i]);
    }
    for (int r = kRounds - 2; r >= 0; --r) {
        y = PermuteInverse(y);
        for (int i = 0; i < 16; ++i) {
            y[i] = SI(r, i, y[i]);
        }
    }
    return y;
}

void TDiamond::CFBStart(const TCipherBlock& iv) {
    m_tcbPrevCipher = EncryptBlock(iv);
    m_iECBPos = 0;
}

// After 16 bytes the next mask block is made by encrypting the plaintext just collected. Both
// directions store plaintext in m_tcbPlain before calling this, which keeps their masks identical.
void TDiamond::AdvanceFeedback() {
    if (++m_iECBPos == 16) {
        m_tcbPrevCipher = EncryptBlock(m_tcbPlain);
        m_iECBPos = 0;
    }
}

void TDiamond::CFBEncrypt(int size, std::uint8_t* buffer, std::size_t length) {
    if (size <= 0) {
        return;
    }
    // The smaller of size and length counts, so a size beyond the buffer is cut off.
    const std::size_t n = std::min(static_cast<std::size_t>(size), length);
    for (std::size_t i = 0; i < n; ++i) {
        // The plaintext byte must be saved before the buffer is overwritten in place.
        const std::uint8_t b = buffer[i];
        m_tcbPlain[m_iECBPos] = b;
        buffer[i] = static_cast<std::uint8_t>(b ^ m_tcbPrevCipher[m_iECBPos]);
        AdvanceFeedback();
    }
}

void TDiamond::CFBDecrypt(int size, std::uint8_t* buffer, std::size_t length) {
    if (size <= 0) {
        return;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(size), length);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<std::uint8_t>(buffer[i] ^ m_tcbPrevCipher[m_iECBPos]);
        m_tcbPlain[m_iECBPos] = b;
        buffer[i] = b;
        AdvanceFeedback();
    }
}

void TDiamond::CFBEncrypt(int size, std::string& buffer) {
    CFBEncrypt(size, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
}

void TDiamond::CFBDecrypt(int size, std::string& buffer) {
    CFBDecrypt(size, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
}

// The result is one encrypted head block followed by the padded text in chained blocks, so it is
// 16 bytes longer than the padded text.
std::string TDiamond::EncryptAnsiString(std::string_view plainText) const {
    std::string padded(plainText);
    // Padding is 1 to 16 bytes, each holding the pad count: 5 bytes of text get 11 bytes of value
    // 11, and 16 bytes get a full extra block. The last byte therefore always tells how much to
    // remove.
    const std::size_t pad = 16 - (padded.size() % 16);
    padded.append(pad, static_cast<char>(pad));

    std::uint32_t sum = 0;
    for (const char c : padded) {
        sum += static_cast<std::uint8_t>(c);
    }
    TCipherBlock head{};
    PutLE32(head, 0, crc32Register(padded));
    PutLE32(head, 4, sum);
    // The tick count makes the head, and through the chain the whole output, differ between calls
    // made at different ticks.
    PutLE32(head, 8, platform::TickCount());

    std::string out;
    out.reserve(padded.size() + 16);
    const TCipherBlock c0 = EncryptBlock(head);
    Append(out, c0);
    // The chain starts from the head encrypted a second time, which the decrypting side can
    // rebuild from the first output block alone.
    TCipherBlock chain = EncryptBlock(c0);
    for (std::size_t off = 0; off < padded.size(); off += 16) {
        TCipherBlock p = BlockAt(padded, off);
        for (int i = 0; i < 16; ++i) {
            p[i] ^= chain[i];
        }
        chain = EncryptBlock(p);
        Append(out, chain);
    }
    SecureZero(padded.data(), padded.size());
    return out;
}

std::string TDiamond::DecryptAnsiString(std::string_view cipherText) const {
    // The shortest valid input is the head plus one block. This also ensures that out is not empty
    // when its last byte is read below.
    if (cipherText.size() < 32) {
        return {};
    }
    std::string out;
    TCipherBlock chain = EncryptBlock(BlockAt(cipherText, 0));
    // Leftover bytes that do not fill a block are ignored.
    for (std::size_t off = 16; off + 16 <= cipherText.size(); off += 16) {
        const TCipherBlock c = BlockAt(cipherText, off);
        TCipherBlock p = DecryptBlock(c);
        for (int i = 0; i < 16; ++i) {
            p[i] ^= chain[i];
        }
        Append(out, p);
        chain = c;
    }
    const auto n = static_cast<std::uint8_t>(out.back());
    // A pad count outside 1 to 16 yields an empty string. Within that range it cannot exceed out,
    // which holds at least 16 bytes.
    if (n < 1 || n > 16) {
        return {};
    }
    out.resize(out.size() - n);
    return out;
}

std::string TDiamond::Base64Encode(std::string_view s) const {
    std::string out;
    out.reserve((s.size() + 2) / 3 * 4 + 1);
    for (std::size_t off = 0; off < s.size(); off += 3) {
        const std::size_t count = std::min<std::size_t>(3, s.size() - off);
        std::uint8_t b[3] = {0, 0, 0};
        for (std::size_t i = 0; i < count; ++i) {
            b[i] = static_cast<std::uint8_t>(s[off + i]);
        }
        // Each group starts with a character holding the top two bits of up to three bytes,
        // followed by one character with the low six bits of each. The single byte 0xC1 gives 48
        // and 1, so the text is "wB.".
        const int high = ((b[0] >> 6) << 4) | ((b[1] >> 6) << 2) | (b[2] >> 6);
        out.push_back(kAlphabet[high]);
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(kAlphabet[b[i] & 63]);
        }
    }
    out.push_back('.');
    return out;
}

std::string TDiamond::Base64Decode(std::string_view s) const {
    // Without a "." find returns npos, and the whole input is decoded.
    const std::size_t end = std::min(s.find('.'), s.size());
    std::string out;
    for (std::size_t off = 0; off < end; off += 4) {
        const int high = AlphabetValue(s[off]);
        const std::size_t count = std::min<std::size_t>(4, end - off);
        for (std::size_t i = 1; i < count; ++i) {
            // Picks the two top bits for byte i with shifts of 4, 2 and 0. For "wB", 48 >> 4 gives
            // 3, and 3 << 6 | 1 restores 0xC1.
            const int top = (high >> (6 - 2 * static_cast<int>(i))) & 3;
            const int value = AlphabetValue(s[off + i]);
            out.push_back(static_cast<char>(static_cast<std::uint8_t>((top << 6) | value)));
        }
    }
    return out;
}

// Wipes the key, the tables and the feedback state; SetKey must run again before further use. The
// key is zeroed before clear, because clear sets the size to 0.
void TDiamond::Burn() {
    SecureZero(m_UserKey.data(), m_UserKey.size());
    m_UserKey.clear();
    SecureZero(m_s.get(), kSBoxSize);
    SecureZero(m_si.get(), kSBoxSize);
    SecureZero(m_tcbPrevCipher.data(), m_tcbPrevCipher.size());
    SecureZero(m_tcbPlain.data(), m_tcbPlain.size());
    m_iECBPos = 0;
}

} // namespace velmora
