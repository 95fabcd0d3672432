#pragma once
// The top-level nodes of the joined profile texts read on a thread of their
// own while the store is still joining them. Decoding a store's file and
// reading the texts take about as long each; side by side they take only
// as long as the longer one.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "profiles/TRegistryHelper.h"
#include "xml/TzuXML.h"
#include "xml/TzuXMLTopNodeFeed.h"

namespace velmora {

class TCzytanieZlaczenia final : public TRegistryHelper::ICzytelnikZlaczenia {
public:
    // `onTop` takes the nodes, as from TzuXML::LoadTopNodesFromString over
    // the whole text read by TzuXML(false), with the nodes below them bare
    // when `goleNizej` (TzuXML::SetBareBelowTopNodes); `odNowa` forgets what
    // it took when the text is made anew. Neither is called by two threads
    // at once.
    TCzytanieZlaczenia(TzuXMLOnTopNode onTop, std::function<void()> odNowa, bool goleNizej = false);
    ~TCzytanieZlaczenia() override;
    TCzytanieZlaczenia(const TCzytanieZlaczenia&) = delete;
    TCzytanieZlaczenia& operator=(const TCzytanieZlaczenia&) = delete;

    void Gotowe(std::string_view bajty) override;
    void Gotowe(std::u16string_view znaki) override;
    std::unique_lock<std::mutex> Wstrzymaj() override;

    // Once the text is made: reads the rest and gives the result the whole
    // text's reading gives. Nothing when the text holds a byte block or the
    // reading failed: `onTop` took nodes then that do not count, and the
    // text is to be read as a whole.
    std::optional<bool> Zakoncz(const TTekstZlaczony& tekst);

private:
    void Gotowe(const char* bajty, const char16_t* znaki, std::size_t dlugosc);
    void Watek();
    void OdNowa();
    // Reads the text made so far, narrow or wide.
    template <typename Char>
    bool Czytaj(std::basic_string_view<Char> tekst);
    // Whether the text made so far holds no byte block (a text that does is
    // read as a whole).
    template <typename Char>
    bool BezBajtow(std::basic_string_view<Char> tekst);
    void Zatrzymaj();

    TzuXMLOnTopNode m_onTop;
    std::function<void()> m_odNowa;

    // The reading's own, used by the thread while it runs and by the calling
    // thread otherwise.
    void NowyDokument();

    bool m_goleNizej;
    std::unique_ptr<TzuXML> m_doc;
    std::unique_ptr<TzuXMLTopNodeFeed> m_feed;
    std::size_t m_sprawdzoneDo = 0; // how far the text is known to hold no byte block
    bool m_bajty = false;
    bool m_blad = false;

    std::mutex m_mutex;
    std::condition_variable m_zmiana;
    // What is final, as Gotowe gave it: narrow or wide.
    const char* m_waski = nullptr;
    const char16_t* m_szeroki = nullptr;
    std::size_t m_dlugosc = 0;
    // The length the waiting thread waits for: the store hands its text over
    // in pieces far smaller than a portion, and waking the thread for each
    // would only send it back to sleep.
    std::size_t m_czekaNa = 0;
    std::uint64_t m_pokolenie = 0; // counts Wstrzymaj: the text made anew
    bool m_czyta = false;          // the thread reads the text now
    bool m_koniec = false;
    bool m_bezWatku = false; // the system gave no thread
    std::thread m_watek;
};

} // namespace velmora
