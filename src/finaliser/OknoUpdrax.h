#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ProgressWindow.h"

// Updrax's progress window: which picture set it shows, how the window is
// laid out around the pictures and the text, and in which order the frames
// follow each other. Drawing is the platform's (platform/ProgressWindow.h).

namespace velmora {

// The picture sets, addressed by AniWybr 0 to 4.
struct ZestawAnimacji {
    std::u16string_view Szablon; // resource name before the frame number
    int Klatki;                  // frames 0 .. Klatki - 1
};
inline constexpr int kLiczbaZestawow = 5;
extern const ZestawAnimacji kZestawy[kLiczbaZestawow];

// The resource name of frame `i` of set `AniWybr` ("%s%d": "TNT_ANI_3").
std::u16string NazwaKlatki(int AniWybr, int i);

// The frame after `AniInd` among `liczba` frames: forward or backward,
// wrapping around at either end.
int NastepnaKlatka(int AniInd, int liczba, bool naprzod);

struct Punkt {
    int x = 0;
    int y = 0;
};

// The window's size and where the frames and the text go, for the first
// frame's size fw x fh (0 x 0 when the set has no frames) and the text's
// size tw x th. Without frames the frame position stays `AniDrawPos`.
platform::ProgressLayout ObliczUklad(int fw, int fh, int tw, int th, Punkt AniDrawPos);

// TOknoData: the window's state. The text and the direction are set by the
// worker, read by the window's thread.
class TOknoData final : public platform::ProgressWindowModel {
public:
    // AniWybr at random (the generator seeded from the clock), text "...",
    // forward.
    TOknoData();
    explicit TOknoData(int AniWybr);

    int AniWybr() const { return m_AniWybr; }
    bool AniKierAkt() const { return m_AniKierAkt; }
    void UstawKierunek(bool naprzod) { m_AniKierAkt = naprzod; }
    void UstawTekst(std::u16string_view tekst);
    Punkt AniDrawPos() const;

    std::u16string FrameName(int index) const override;
    std::u16string Text() const override;
    platform::ProgressLayout Arrange(int frameWidth, int frameHeight, int textWidth, int textHeight) override;
    int NextFrame(int index, int count) const override;

private:
    const int m_AniWybr;
    std::atomic<bool> m_AniKierAkt{true};
    mutable std::mutex m_lock;
    std::u16string m_Tekst = u"...";
    Punkt m_AniDrawPos;
};

// The window with its state, opened on the calling thread (the main one).
class TOknoUpdrax {
public:
    TOknoUpdrax();
    // Text and direction from any thread; UstawTekst returns once the window
    // shows the new text.
    void UstawTekst(std::u16string_view tekst);
    void UstawKierunek(bool naprzod) { m_dane.UstawKierunek(naprzod); }
    // The end message; the loop of Petla() ends.
    void Zakoncz() { m_okno->PostQuit(); }
    void Petla() { m_okno->Run(); }

private:
    TOknoData m_dane;
    std::unique_ptr<platform::ProgressWindow> m_okno;
};

} // namespace velmora
