/*
 * Supplies the progress window with its content: frame names, text, layout and frame order.
 * TOknoData answers the platform window's questions through the free functions here, guarding the
 * text and frame position with one mutex. TOknoUpdrax joins that state to the window and has it
 * rebuilt whenever the text changes.
 */
#include "finaliser/OknoUpdrax.h"

#include <chrono>
#include <random>

namespace velmora {

const ZestawAnimacji kZestawy[kLiczbaZestawow] = {
    {u"DOG_ANI_", 6}, {u"PONY_ANI_", 6}, {u"SHOE_ANI_", 6}, {u"TNT_ANI_", 15}, {u"USSD_ANI_", 26},
};

std::u16string NazwaKlatki(int AniWybr, int i) {
    if (AniWybr < 0 || AniWybr >= kLiczbaZestawow) return {};
    std::u16string name(kZestawy[AniWybr].Szablon);
    const std::string number = std::to_string(i);
    name.append(number.begin(), number.end());
    return name;
}

// With 6 frames, forward from 5 gives 0 and backward from 0 gives 5.
int NastepnaKlatka(int AniInd, int liczba, bool naprzod) {
    int i = naprzod ? AniInd + 1 : AniInd - 1;
    if (i > liczba - 1)
        i = 0;
    else if (i < 0)
        i = liczba - 1;
    return i;
}

platform::ProgressLayout ObliczUklad(int fw, int fh, int tw, int th, Punkt AniDrawPos) {
    platform::ProgressLayout l;
    // A 100 x 80 frame with a 120 x 20 text gives a 152 x 140 window, the frame at (26, 16) and
    // the text at (16, 104), 8 pixels below the frame.
    if (fw != 0) {
        l.width = fw > tw + 32 ? fw : tw + 32;
        l.height = fh + th + 40;
        AniDrawPos = {(l.width - fw) / 2, 16};
    } else {
        l.width = tw + 64;
        l.height = th + 32;
    }
    l.frameX = AniDrawPos.x;
    l.frameY = AniDrawPos.y;
    l.textX = (l.width - tw) / 2;
    l.textY = l.height - th - 16;
    return l;
}

namespace {

int LosowyZestaw() {
    std::mt19937 gen(
        static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
    // Both bounds are inclusive, hence the - 1: the result is 0 to 4.
    return std::uniform_int_distribution<int>(0, kLiczbaZestawow - 1)(gen);
}

} // namespace

TOknoData::TOknoData() : m_AniWybr(LosowyZestaw()) {}

TOknoData::TOknoData(int AniWybr) : m_AniWybr(AniWybr) {}

void TOknoData::UstawTekst(std::u16string_view tekst) {
    std::lock_guard<std::mutex> g(m_lock);
    m_Tekst.assign(tekst);
}

Punkt TOknoData::AniDrawPos() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_AniDrawPos;
}

// Needs no lock, since m_AniWybr is const.
std::u16string TOknoData::FrameName(int index) const { return NazwaKlatki(m_AniWybr, index); }

std::u16string TOknoData::Text() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_Tekst;
}

platform::ProgressLayout TOknoData::Arrange(int frameWidth, int frameHeight, int textWidth, int textHeight) {
    std::lock_guard<std::mutex> g(m_lock);
    // The stored position goes in and the result is stored back under one lock, so a layout
    // without frames leaves it unchanged.
    const platform::ProgressLayout l = ObliczUklad(frameWidth, frameHeight, textWidth, textHeight, m_AniDrawPos);
    m_AniDrawPos = {l.frameX, l.frameY};
    return l;
}

int TOknoData::NextFrame(int index, int count) const { return NastepnaKlatka(index, count, m_AniKierAkt); }

// m_dane is declared before m_okno, so the state is ready before the window opens and outlives it.
TOknoUpdrax::TOknoUpdrax() : m_okno(platform::OpenProgressWindow(m_dane)) {}

void TOknoUpdrax::UstawTekst(std::u16string_view tekst) {
    m_dane.UstawTekst(tekst);
    // Runs after m_lock is released, so the window can read the new text while rebuilding.
    m_okno->Rebuild();
}

} // namespace velmora
