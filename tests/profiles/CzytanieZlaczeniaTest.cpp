// The joined texts read on a second thread while they are being made: the
// nodes and the result are those of reading the finished text, whatever the
// pieces, also when the text is made anew; a byte block leaves the text to
// be read as a whole.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "profiles/TCzytanieZlaczenia.h"
#include "xml/TzuXML.h"
#include "xml/TzuXMLText.h"

namespace velmora {
namespace {

std::u16string Profiles(int count, std::u16string_view tail = u"", std::size_t gcode = 3000) {
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'A' + i % 26));
        text += u"<?xml version=\"1.0\"?>\r\n<profile name=\"" + n + u"\">\r\n  <gcode>" + std::u16string(gcode, u'G') +
                u"</gcode>\r\n</profile>\r\n";
    }
    return text + std::u16string(tail);
}

struct Wynik {
    std::optional<bool> wczytany;
    std::vector<std::u16string> wezly; // offset and name of every node taken
};

TzuXMLOnTopNode Zbieraj(std::vector<std::u16string>& wezly) {
    return [&wezly](std::unique_ptr<TzuXMLNode> node, std::size_t begin) {
        const std::string at = std::to_string(begin) + ":";
        wezly.push_back(std::u16string(at.begin(), at.end()) + std::u16string(std::u16string_view(node->Name())));
        return true;
    };
}

Wynik Calosc(const std::u16string& text) {
    Wynik w;
    TzuXML doc(false);
    w.wczytany = doc.LoadTopNodesFromString(text, Zbieraj(w.wezly));
    return w;
}

// The finished text as the joining leaves it, narrow (in the code page)
// or wide.
TTekstZlaczony Zlaczony(const std::u16string& text, bool waski) {
    TTekstZlaczony tekst(text);
    if (!waski) tekst.Poszerz();
    EXPECT_EQ(tekst.Waski(), waski);
    return tekst;
}

// The text made in pieces of `piece` units into a buffer that never moves,
// as the store's joining does, narrow or wide; `anew`, when given, is made
// first up to half, read in part, and then replaced.
Wynik WTrakcie(const std::u16string& text, std::size_t piece, bool waski, const std::u16string* anew = nullptr) {
    Wynik w;
    std::atomic<int> taken = 0;
    TCzytanieZlaczenia czytanie(
        [&taken, collect = Zbieraj(w.wezly)](std::unique_ptr<TzuXMLNode> node, std::size_t begin) {
            ++taken;
            return collect(std::move(node), begin);
        },
        [&w] { w.wezly.clear(); });
    std::u16string buffer;
    std::string bytes;
    buffer.reserve(text.size() + (anew ? anew->size() : 0));
    bytes.reserve(buffer.capacity());
    auto make = [&](const std::u16string& source, std::size_t upTo) {
        {
            auto wstrzymany = czytanie.Wstrzymaj();
            buffer.clear();
            bytes.clear();
        }
        for (std::size_t at = 0; at < upTo; at += piece) {
            const std::u16string_view more = std::u16string_view(source).substr(at, std::min(piece, upTo - at));
            if (waski) {
                bytes += Utf16ToCp1250(more);
                czytanie.Gotowe(std::string_view(bytes));
            } else {
                buffer += more;
                czytanie.Gotowe(std::u16string_view(buffer));
            }
        }
    };
    if (anew) {
        make(*anew, anew->size() / 2);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (taken == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(taken, 0) << "the other text was not read in part";
    }
    make(text, text.size());
    w.wczytany = czytanie.Zakoncz(Zlaczony(text, waski));
    return w;
}

TEST(TCzytanieZlaczenia, ReadsAsTheFinishedTextReads) {
    const std::u16string good = Profiles(120);
    const std::u16string other = Profiles(200, u"<other/>", 2000);
    const struct {
        const char* what;
        std::u16string text;
    } cases[] = {
        {"whole profiles", good},
        {"an element left open", Profiles(60) + u"<profile name=\"X\"><a>" + Profiles(60)},
        {"a stray end tag", Profiles(60) + u"</x>" + Profiles(60)},
        {"an empty end tag ends the reading", Profiles(60) + u"</>" + Profiles(60)},
        {"an unfinished comment", Profiles(60) + u"<!-- " + Profiles(60)},
        {"cut short", good.substr(0, good.size() - 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Wynik whole = Calosc(c.text);
        for (bool waski : {true, false}) {
            for (std::size_t piece : {std::size_t{997}, std::size_t{32768}, c.text.size()}) {
                const Wynik read = WTrakcie(c.text, piece, waski);
                EXPECT_EQ(read.wczytany, whole.wczytany) << piece << " " << waski;
                EXPECT_EQ(read.wezly, whole.wezly) << piece << " " << waski;
                // Made anew after part of another text was read.
                const Wynik again = WTrakcie(c.text, piece, waski, &other);
                EXPECT_EQ(again.wczytany, whole.wczytany) << piece << " " << waski;
                EXPECT_EQ(again.wezly, whole.wezly) << piece << " " << waski;
            }
        }
    }
}

// The thread goes on reading while the text grows in small pieces, not only
// at the first portion and at the end.
TEST(TCzytanieZlaczenia, ReadsOnAsTheTextGrows) {
    const std::u16string text = Profiles(400);
    std::atomic<std::size_t> furthest = 0; // where the last node taken begins
    TCzytanieZlaczenia czytanie(
        [&furthest](std::unique_ptr<TzuXMLNode>, std::size_t begin) {
            furthest = begin;
            return true;
        },
        [] {});
    std::u16string buffer;
    buffer.reserve(text.size());
    auto feedUpTo = [&](std::size_t upTo) {
        while (buffer.size() < upTo) {
            buffer.append(text, buffer.size(), std::min<std::size_t>(1000, upTo - buffer.size()));
            czytanie.Gotowe(std::u16string_view(buffer));
        }
    };
    auto readBeyondWithin10s = [&](std::size_t at) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (furthest < at && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return furthest >= at;
    };
    const std::size_t quarter = text.size() / 4;
    feedUpTo(quarter);
    ASSERT_TRUE(readBeyondWithin10s(1)) << "the first portion was not read";
    // Until the thread has read what there is and waits for more.
    for (std::size_t seen = 0; seen != furthest;) {
        seen = furthest;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    feedUpTo(3 * quarter);
    EXPECT_TRUE(readBeyondWithin10s(quarter)) << "the text grown since was not read before its end";
    feedUpTo(text.size());
    EXPECT_EQ(czytanie.Zakoncz(Zlaczony(buffer, false)), std::optional<bool>(true));
}

TEST(TCzytanieZlaczenia, AByteBlockLeavesTheTextToBeReadWhole) {
    for (const std::u16string& text :
         {Profiles(100) + u"<&x>" + Profiles(10), Profiles(100, u"<"), Profiles(10) + u"<&x>"}) {
        const bool block = text.find(u"<&") != std::u16string::npos;
        for (bool waski : {true, false}) {
            for (std::size_t piece : {std::size_t{1000}, text.size()}) {
                const Wynik read = WTrakcie(text, piece, waski);
                EXPECT_EQ(read.wczytany.has_value(), !block) << piece << " " << waski;
            }
        }
    }
}

} // namespace
} // namespace velmora
