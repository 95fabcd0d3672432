#pragma once

#include <cstdint>

class QWidget;

namespace velmora {

constexpr int kSkalaFormyMin = 50;
constexpr int kSkalaFormyMax = 400;
constexpr int kSkalaFormyKrok = 10;

// The form scale that all windows of the program share: a whole percentage
// between 50 and 400, 100 being the design size.
class TGlobalnaSkalaFormy {
public:
    std::uint16_t Skala() const { return m_skala; }
    // Clamps to 50..400, rescales every open window (back to design size by
    // 100/old, then to the new scale by new/100) and notifies their storage
    // components.
    void SetSkala(int value);
    // Lays out one window that has just been created at design size at the
    // current scale, and notifies its storage components.
    void SkalujOkno(QWidget* f);

    std::uint16_t SkalaOld() const { return m_skalaOld; }

    // One scaling step of a window: positions, sizes and font heights of the
    // window and its controls multiplied by m/d.
    static void SkalujPrzez(QWidget* window, int m, int d);
    // Calls AfterZmianaSkali of every storage component the window owns.
    static void PowiadomMagazyny(QWidget* window);

private:
    std::uint16_t m_skala = 100;
    std::uint16_t m_skalaOld = 100;
};

extern TGlobalnaSkalaFormy GlobalnaSkalaFormy;

} // namespace velmora
