/*
 * Reads the top-level nodes of a growing text on a worker thread while its producer is still
 * extending it. Gotowe publishes the current pointer and length under m_mutex, Watek feeds the
 * text to m_feed in portions, and Zakoncz stops the thread and reads what is left. When the text
 * is to be made anew, Wstrzymaj waits for the reader, withdraws the text and raises m_pokolenie,
 * which makes the reading start over.
 */
#include "profiles/TCzytanieZlaczenia.h"

#include <system_error>
#include <utility>

#include "xml/TzuXMLText.h"

namespace velmora {

namespace {

// Units of new text before the thread reads again; a profile is a few
// thousand. Less text is read by Zakoncz alone, without a thread.
constexpr std::size_t kPorcja = std::size_t{1} << 17;

} // namespace

TCzytanieZlaczenia::TCzytanieZlaczenia(TzuXMLOnTopNode onTop, std::function<void()> odNowa, bool goleNizej)
    : m_onTop(std::move(onTop)), m_odNowa(std::move(odNowa)), m_goleNizej(goleNizej) {
    NowyDokument();
}

void TCzytanieZlaczenia::NowyDokument() {
    // The feed is built on *m_doc, so it goes before the document is replaced.
    m_feed.reset();
    m_doc = std::make_unique<TzuXML>(false);
    m_doc->SetBareBelowTopNodes(m_goleNizej);
    m_feed = std::make_unique<TzuXMLTopNodeFeed>(*m_doc, m_onTop);
}

TCzytanieZlaczenia::~TCzytanieZlaczenia() { Zatrzymaj(); }

void TCzytanieZlaczenia::Gotowe(std::string_view bajty) { Gotowe(bajty.data(), nullptr, bajty.size()); }

void TCzytanieZlaczenia::Gotowe(std::u16string_view znaki) { Gotowe(nullptr, znaki.data(), znaki.size()); }

void TCzytanieZlaczenia::Gotowe(const char* bajty, const char16_t* znaki, std::size_t dlugosc) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_waski = bajty;
        m_szeroki = znaki;
        m_dlugosc = dlugosc;
        // The thread starts with the first text of at least kPorcja (131072) units. Later calls
        // only wake it, once the length it waits for is reached.
        if (m_watek.joinable() || m_bezWatku || dlugosc < kPorcja) {
            if (dlugosc >= m_czekaNa) m_zmiana.notify_all();
            return;
        }
    }
    try {
        m_watek = std::thread([this] { Watek(); });
    } catch (const std::system_error&) {
        // No thread to be had: Zakoncz reads it all.
        m_bezWatku = true;
    }
}

// The returned lock keeps the thread from picking up text until the caller lets it go, so the
// buffer may be moved or rewritten meanwhile.
std::unique_lock<std::mutex> TCzytanieZlaczenia::Wstrzymaj() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_zmiana.wait(lock, [this] { return !m_czyta; });
    ++m_pokolenie;
    m_waski = nullptr;
    m_szeroki = nullptr;
    m_dlugosc = 0;
    if (!m_watek.joinable()) OdNowa(); // nothing else touches the reading
    m_zmiana.notify_all();
    return lock;
}

void TCzytanieZlaczenia::OdNowa() {
    NowyDokument();
    m_sprawdzoneDo = 0;
    m_bajty = false;
    m_blad = false;
    if (m_odNowa) m_odNowa();
}

template <typename Char>
bool TCzytanieZlaczenia::BezBajtow(std::basic_string_view<Char> tekst) {
    // A byte block once found counts until OdNowa, without another search.
    if (m_bajty) return false;
    // A "<" may have ended what was looked at before.
    const std::size_t od = m_sprawdzoneDo > 0 ? m_sprawdzoneDo - 1 : 0;
    m_bajty = FindByteBlock(tekst, od) != std::u16string_view::npos;
    m_sprawdzoneDo = tekst.size();
    return !m_bajty;
}

template <typename Char>
bool TCzytanieZlaczenia::Czytaj(std::basic_string_view<Char> tekst) {
    if (!BezBajtow(tekst)) return false;
    m_feed->Read(tekst);
    return !m_feed->Ended();
}

void TCzytanieZlaczenia::Watek() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::uint64_t pokolenie = m_pokolenie;
    std::size_t przeczytane = 0; // the text's length when it was last read
    bool dosc = false;           // nothing more to read before Zakoncz
    for (;;) {
        // After reading 300000 units the next turn comes at 431072. SIZE_MAX keeps Gotowe from
        // waking the thread when it has read enough.
        m_czekaNa = dosc ? SIZE_MAX : przeczytane + kPorcja;
        m_zmiana.wait(lock, [&] {
            return m_koniec || m_pokolenie != pokolenie || (!dosc && m_dlugosc >= przeczytane + kPorcja);
        });
        const bool odNowa = m_pokolenie != pokolenie;
        // A restart still due is carried out before ending; otherwise Zakoncz would continue the
        // reading of a withdrawn text.
        if (!odNowa && m_koniec) return;
        pokolenie = m_pokolenie;
        const char* const bajty = m_waski;
        const char16_t* const znaki = m_szeroki;
        const std::size_t dlugosc = m_dlugosc;
        // Set before unlocking, so that Wstrzymaj waits and the text stays in place while it is
        // read without the mutex. Gotowe can go on meanwhile.
        m_czyta = true;
        lock.unlock();
        try {
            if (odNowa) {
                OdNowa();
                przeczytane = 0;
                dosc = false;
            } else {
                dosc = bajty ? !Czytaj(std::string_view(bajty, dlugosc)) : !Czytaj(std::u16string_view(znaki, dlugosc));
                przeczytane = dlugosc;
            }
        } catch (...) {
            // Zakoncz tells; the text is then read as a whole.
            m_blad = true;
            dosc = true;
        }
        lock.lock();
        m_czyta = false;
        m_zmiana.notify_all();
    }
}

void TCzytanieZlaczenia::Zatrzymaj() {
    if (!m_watek.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_koniec = true;
        m_zmiana.notify_all();
    }
    m_watek.join();
}

std::optional<bool> TCzytanieZlaczenia::Zakoncz(const TTekstZlaczony& tekst) {
    // After the join the reading's fields need no lock. If no thread ran, nothing was fed before
    // and Finish reads the text from its start.
    Zatrzymaj();
    if (m_blad) return std::nullopt;
    return tekst.Odwiedz([this](auto widok) -> std::optional<bool> {
        if (!BezBajtow(widok)) return std::nullopt;
        return m_feed->Finish(widok);
    });
}

} // namespace velmora
