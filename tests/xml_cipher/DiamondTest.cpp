/*
 * Exercises the block cipher behind the encrypted settings from the bottom up: the CRC step, the
 * keyed substitution tables, single 16-byte blocks, byte-wise feedback, whole strings and the
 * Base64 text form. The expected values come from known constants, from inverse operations, or
 * from results rebuilt by hand out of single-block calls. In the keyed tests SetKey comes before
 * the cipher calls, because it fills the tables that those calls read. Feedback calls also carry
 * state from one call to the next within an object, so comparisons of such calls use separate,
 * equally keyed objects.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "platform/Clock.h"
#include "xml/cipher/TDiamond.h"
#include "xml/cipher/crc_32.h"

namespace velmora {
namespace {

// Takes ints and casts them, so values above 127 such as 0xFF can be listed without a narrowing
// error where char is signed.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

// Byte i of the result holds the value i, so a block cut at offset 32 holds 32 to 47. The tests
// cut their plaintexts from it, zero byte included.
std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) {
        s.push_back(static_cast<char>(i));
    }
    return s;
}

// Copies 16 bytes without a bounds check, so the caller must ensure that offset + 16 does not
// exceed the size of s.
TCipherBlock Block(std::string_view s, std::size_t offset) {
    TCipherBlock b{};
    for (int i = 0; i < 16; ++i) {
        b[i] = static_cast<std::uint8_t>(s[offset + i]);
    }
    return b;
}

// Reads the lowest byte first: D4 C3 B2 A1 gives 0xA1B2C3D4. The top byte is widened to an
// unsigned type before the shift, since a promoted int would be shifted into its sign bit.
std::uint32_t LE32(const TCipherBlock& b, int offset) {
    return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (std::uint32_t{b[offset + 3]} << 24);
}

TEST(Crc32, StepMatchesTheStandardCheckValue) {
    // The standard CRC-32 of "123456789" is 0xCBF43926 after the final
    // inversion, which the step itself never applies.
    EXPECT_EQ(crc32Register("123456789"), ~0xCBF43926u);
    EXPECT_EQ(crc32Step(0, 0), 0u);
    EXPECT_EQ(crc32Step(0, 1), 0x77073096u);
}

TEST(DiamondKey, TablesArePermutationsWithInverses) {
    TDiamond d;
    d.SetKey("Velmora");
    for (int r = 0; r < TDiamond::kRounds; ++r) {
        for (int p = 0; p < 16; ++p) {
            std::set<int> seen;
            for (int x = 0; x < 256; ++x) {
                seen.insert(d.S(r, p, x));
                // The inverse is looked up in the table of the same round and position; mixing
                // tables would not bring x back.
                ASSERT_EQ(d.SI(r, p, d.S(r, p, x)), x) << r << "," << p << "," << x;
            }
            // 256 inputs giving 256 distinct outputs make the table a permutation, without which a
            // block could not be deciphered.
            ASSERT_EQ(seen.size(), 256u) << r << "," << p;
        }
    }
}

TEST(DiamondKey, EmptyKeyActsAsOneZeroByteAndKeysDiffer) {
    TDiamond empty, zero, other;
    empty.SetKey("");
    zero.SetKey(std::string(1, '\0'));
    other.SetKey("x");
    bool differs = false;
    for (int r = 0; r < TDiamond::kRounds; ++r) {
        for (int p = 0; p < 16; ++p) {
            for (int x = 0; x < 256; ++x) {
                ASSERT_EQ(empty.S(r, p, x), zero.S(r, p, x));
                // One differing entry anywhere is enough. Equal entries are expected too, since
                // unrelated permutations can agree at some places.
                differs = differs || empty.S(r, p, x) != other.S(r, p, x);
            }
        }
    }
    EXPECT_TRUE(differs);
    // The key reads back as it was set, not as the working copy.
    EXPECT_EQ(empty.Key(), "");
    EXPECT_EQ(other.Key(), "x");
}

TEST(DiamondKey, TablesOfLaterPositionsDependOnTheKeyStream) {
    // Two tables built from one generator must not repeat each other.
    TDiamond d;
    d.SetKey("abc");
    int same = 0;
    for (int x = 0; x < 256; ++x) {
        // Adds 1 for an equal entry and 0 otherwise. Two unrelated permutations of 256 values
        // agree at about one place on average, so the limit of 32 leaves wide room for chance
        // while a repeated table would score 256.
        same += d.S(0, 0, x) == d.S(0, 1, x);
    }
    EXPECT_LT(same, 32);
}

TEST(DiamondBlock, DecryptInvertsEncrypt) {
    TDiamond d;
    d.SetKey("klucz");
    const std::string data = AllByteValues();
    // 256 bytes in steps of 16 give 16 whole blocks, so Block never reads past the end.
    for (std::size_t off = 0; off < data.size(); off += 16) {
        const TCipherBlock plain = Block(data, off);
        const TCipherBlock cipher = d.EncryptBlock(plain);
        EXPECT_NE(cipher, plain);
        EXPECT_EQ(d.DecryptBlock(cipher), plain);
    }
}

TEST(DiamondBlock, OneBitChangesSpreadOverTheBlock) {
    // Nine permutation rounds carry every input bit to every byte position;
    // a faulty permutation leaves bytes untouched.
    TDiamond d;
    d.SetKey("klucz");
    TCipherBlock a{}, b{};
    b[0] = 1;
    const TCipherBlock ca = d.EncryptBlock(a), cb = d.EncryptBlock(b);
    int differing = 0;
    for (int i = 0; i < 16; ++i) {
        differing += ca[i] != cb[i];
    }
    // The limit is below 16 because a well-mixed byte can still come out equal by chance, about
    // once in 256.
    EXPECT_GE(differing, 14);
}

TEST(DiamondFeedback, FeedbackBlocksAreMadeOfPlaintext) {
    TDiamond d;
    d.SetKey("klucz");
    std::string data = AllByteValues().substr(0, 48);
    const std::string plain = data;
    d.CFBEncrypt(static_cast<int>(data.size()), data);

    // Block 0 is P0 xor E(zero block); block i is Pi xor E(P(i-1)).
    TCipherBlock key = d.EncryptBlock(TCipherBlock{});
    for (int blk = 0; blk < 3; ++blk) {
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(static_cast<std::uint8_t>(data[blk * 16 + i]),
                      static_cast<std::uint8_t>(plain[blk * 16 + i]) ^ key[i])
                << "block " << blk << " byte " << i;
        }
        // The next key block comes from the plaintext just covered, not from the ciphertext, so
        // block 1 is P1 xor E(P0). It is computed after the inner loop because that loop still
        // needs the old key.
        key = d.EncryptBlock(Block(plain, blk * 16));
    }
}

TEST(DiamondFeedback, PiecesGiveTheSameBytesAsOneCall) {
    const std::string plain = "0123456789ABCDEF";
    TDiamond whole, split;
    whole.SetKey("k");
    split.SetKey("k");
    std::string a = plain, b = plain;
    whole.CFBEncrypt(16, a);
    // The third argument is the room left from the pointer, so it shrinks by 7 as the pointer
    // moves on by 7. The object has to remember that it stopped at byte 7 of a block for the
    // second call to continue there.
    split.CFBEncrypt(7, reinterpret_cast<std::uint8_t*>(b.data()), b.size());
    split.CFBEncrypt(9, reinterpret_cast<std::uint8_t*>(b.data()) + 7, b.size() - 7);
    EXPECT_EQ(a, b);

    // A fresh object starts from the initial feedback state again. Its pieces of 3 and 13 bytes
    // differ from the 7 and 9 used for enciphering, so piece borders need not match on the two
    // sides.
    TDiamond dec;
    dec.SetKey("k");
    dec.CFBDecrypt(3, reinterpret_cast<std::uint8_t*>(a.data()), a.size());
    dec.CFBDecrypt(13, reinterpret_cast<std::uint8_t*>(a.data()) + 3, a.size() - 3);
    EXPECT_EQ(a, plain);
}

TEST(DiamondFeedback, SizeIsBoundedByTheBufferAndNonPositiveDoesNothing) {
    TDiamond d;
    d.SetKey("k");
    std::string buf = "abc";
    d.CFBEncrypt(0, buf);
    d.CFBEncrypt(-5, buf);
    EXPECT_EQ(buf, "abc");
    d.CFBEncrypt(100, buf); // only the three bytes there are
    EXPECT_EQ(buf.size(), 3u);
    EXPECT_NE(buf, "abc");
}

TEST(DiamondString, RoundTripsAndLengths) {
    platform::ScopedFixedTickCount tick(0x01020304);
    TDiamond d;
    d.SetKey("klucz");
    for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 100u}) {
        const std::string plain = AllByteValues().substr(0, len);
        const std::string cipher = d.EncryptAnsiString(plain);
        // One block goes in front and the padding adds at least one byte: 15 bytes fill one block
        // and give 32 in total, while 16 need a further block of padding and give 48.
        EXPECT_EQ(cipher.size(), (len / 16 + 1) * 16 + 16) << len;
        EXPECT_EQ(d.DecryptAnsiString(cipher), plain) << len;
    }
    EXPECT_EQ(d.EncryptAnsiString("").size(), 32u);
}

TEST(DiamondString, StartBlockHoldsCrcSumAndTickCount) {
    TDiamond d;
    d.SetKey("klucz");
    std::string cipher;
    {
        platform::ScopedFixedTickCount tick(0xA1B2C3D4);
        cipher = d.EncryptAnsiString("abc");
    }
    // The first block deciphers on its own, with no chaining value to remove.
    const TCipherBlock head = d.DecryptBlock(Block(cipher, 0));
    // Three bytes of text need 13 more to fill the block, and each padding byte holds that count,
    // 0x0d. The checksum and the sum cover the padding as well; the sum here is 294 + 13 * 13 =
    // 463.
    const std::string padded = "abc" + std::string(13, '\x0d');
    std::uint32_t sum = 0;
    for (char c : padded) {
        sum += static_cast<std::uint8_t>(c);
    }
    EXPECT_EQ(LE32(head, 0), crc32Register(padded));
    EXPECT_EQ(LE32(head, 4), sum);
    EXPECT_EQ(LE32(head, 8), 0xA1B2C3D4u);
    EXPECT_EQ(LE32(head, 12), 0u);

    // Another tick count changes the whole output, not the plaintext.
    platform::ScopedFixedTickCount tick(7);
    const std::string other = d.EncryptAnsiString("abc");
    EXPECT_NE(other, cipher);
    EXPECT_EQ(d.DecryptAnsiString(other), "abc");
}

TEST(DiamondString, MalformedCipherTextGivesEmpty) {
    TDiamond d;
    d.SetKey("klucz");
    // 20 bytes are not a whole number of 16-byte blocks.
    EXPECT_EQ(d.DecryptAnsiString(std::string(20, 'x')), "");
    EXPECT_EQ(d.DecryptAnsiString(""), "");

    // A last plaintext byte outside 1..16 is no padding.
    const TCipherBlock head{};
    const TCipherBlock c0 = d.EncryptBlock(head);
    TCipherBlock p{};
    p[15] = 17;
    // Builds the second block by hand: the chaining value is the previous cipher block enciphered
    // once more, E(c0). It is xored into p before p itself is enciphered, so the order of these
    // steps matters.
    TCipherBlock chain = d.EncryptBlock(c0);
    for (int i = 0; i < 16; ++i) {
        p[i] ^= chain[i];
    }
    std::string cipher(reinterpret_cast<const char*>(c0.data()), 16);
    const TCipherBlock c1 = d.EncryptBlock(p);
    cipher.append(reinterpret_cast<const char*>(c1.data()), 16);
    EXPECT_EQ(d.DecryptAnsiString(cipher), "");
}

TEST(DiamondBase64, LengthsAndRoundTrips) {
    TDiamond d;
    // Lengths follow from 4 characters per 3 bytes, 2 for a single leftover byte, 3 for two, and
    // one closing dot, with no other filler. 256 bytes are 85 groups and one byte over: 340 + 2 +
    // 1 = 343, the same as 86 * 4 - 2 + 1.
    struct Case {
        std::string bytes;
        std::size_t encodedLength;
    } cases[] = {
        {"", 1},
        {Bytes({0xFF}), 3},
        {Bytes({1, 2}), 4},
        {Bytes({0xC0, 0x80, 0x40}), 5},
        {AllByteValues(), 86 * 4 - 2 + 1},
    };
    for (const Case& c : cases) {
        const std::string text = d.Base64Encode(c.bytes);
        EXPECT_EQ(text.size(), c.encodedLength);
        EXPECT_EQ(text.back(), '.');
        EXPECT_EQ(text.find('.'), text.size() - 1);
        EXPECT_EQ(d.Base64Decode(text), c.bytes);
    }
}

TEST(DiamondBase64, DecodingStopsAtTheFirstDot) {
    // No key is set, as the text coding does not depend on one.
    TDiamond d;
    const std::string text = d.Base64Encode("abc");
    EXPECT_EQ(d.Base64Decode(text + "garbage"), "abc");
    EXPECT_EQ(d.Base64Decode(text.substr(0, text.size() - 1)), "abc"); // no dot: to the end
}

TEST(DiamondBurn, LeavesTheComponentUnkeyed) {
    TDiamond d;
    d.SetKey("tajne");
    d.Burn();
    EXPECT_EQ(d.Key(), "");
    // In a keyed table just one input can map to 0, so 256 zeros in a row show that the table was
    // cleared. One table of each direction is sampled.
    for (int x = 0; x < 256; ++x) {
        ASSERT_EQ(d.S(9, 15, x), 0);
        ASSERT_EQ(d.SI(0, 0, x), 0);
    }
}

} // namespace
} // namespace velmora
