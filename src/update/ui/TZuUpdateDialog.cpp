/*
 * Carries one interactive update from the check to the armed result on a worker thread, with a log
 * window as its view. Praca() opens the window, lets SprawdzIPytaj() claim the client, check and
 * ask, then downloads, asks again unless auto close is set and, if wanted, arms a rollback. The
 * buttons set events in a shared list on which the worker waits; later window accesses go through
 * WykonajWWatkuGlownym and do nothing when the window is gone. The client is released and the
 * window deleted before OnAktualizacjaEnd is raised. Zakoncz() repeats the cancel request until
 * the worker has ended.
 */
#include "update/ui/TZuUpdateDialog.h"

#include "common/TPF_WersjaPliku.h"
#include "common/ui/TZuThread.h"
#include "platform/FileSystem.h"
#include "storage/ui/TZuDataStorageXml.h"

namespace velmora {

namespace {

using L = TUpdateDialogForm;

// Decision events of the worker.
constexpr std::uint16_t kDalej = 1;
constexpr std::uint16_t kPrzerwij = 2;
constexpr std::uint16_t kCofnij = 3;

// How often a worker that waits for the client looks at "Przerwij".
constexpr int kCzekanieNaKlienta = 50;

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

QString NazwaPliku(const std::u16string& sciezka) {
    std::size_t i = sciezka.size();
    while (i > 0 && !platform::IsPathSeparator(sciezka[i - 1])) --i;
    return Q(sciezka.substr(i));
}

// The client's reason for a failure can be longer than the window is wide
// (it names files): it is shown in lines of at most this many characters,
// broken at spaces.
constexpr qsizetype kDlugoscPowodu = 64;

// Cuts at the last space at or before index 64, so a line holds at most 64 characters: with that
// space at index 60 the first line gets 60 characters and the rest starts at the next word. Text
// without such a space is cut hard at 64. Blank text gives an empty list, so nothing is logged for
// it.
QStringList Zawin(const QString& tekst) {
    QStringList out;
    QString reszta = tekst.trimmed();
    while (reszta.size() > kDlugoscPowodu) {
        qsizetype ciecie = reszta.lastIndexOf(QLatin1Char(' '), kDlugoscPowodu);
        if (ciecie <= 0) ciecie = kDlugoscPowodu;
        out << reszta.left(ciecie);
        reszta = reszta.mid(ciecie).trimmed();
    }
    if (!reszta.isEmpty()) out << reszta;
    return out;
}

} // namespace

TZuUpdateDialog::TZuUpdateDialog(QObject* owner) : QObject(owner) {
    m_FUpdateThread = new TZuThread(this);
    m_FUpdateThread->SetOnTerminateSynch(false);
    m_FUpdateThread->OnExecute = [this](TZuThread*, const TZuThread::TSynchProc&) { Praca(); };
}

TZuUpdateDialog::~TZuUpdateDialog() {
    // The handler belongs to an owner that may be half gone.
    OnAktualizacjaEnd = nullptr;
    Zakoncz();
    // The thread's handler uses this object's members, so the thread goes while they still exist,
    // not later as a QObject child.
    delete m_FUpdateThread;
}

bool TZuUpdateDialog::Running() const { return m_FUpdateThread->Running(); }

void TZuUpdateDialog::Execute() {
    if (Running()) return;
    m_FUpdateThread->Execute();
}

void TZuUpdateDialog::Zakoncz() {
    // Inside the worker's own end event the worker is about to finish and
    // cannot, while this waits.
    if (m_wKoncu) return;
    while (Running()) {
        // Again and again: a request that came just before the client began
        // its next operation would be forgotten by it.
        if (m_FZuUpdate) m_FZuUpdate->Przerwij();
        {
            // The worker installs and drops its list under the same lock, so m_Fev is either null
            // or a live list here.
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_Fev) m_Fev->SetEvent(kPrzerwij, true);
        }
        CzekajObslugujac(m_FUpdateThread->OnThreadEndEvent(), kCzekanieNaKlienta);
    }
}

// Returns a shared copy, so a caller can wait on the list without holding m_lock; Zakoncz() needs
// that lock to set the event that ends the wait.
std::shared_ptr<TZuEventList> TZuUpdateDialog::Zdarzenia() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_Fev;
}

// --- window operations ----------------------------------------------------

void TZuUpdateDialog::log(const QString& s, TUpdateDialogForm::TLogTyp typ) {
    WykonajWWatkuGlownym(TProcedureRef([this, s, typ] {
        if (auto* f = m_FForm.data()) f->log(s, typ);
    }));
}

void TZuUpdateDialog::logPowod(const TZuUpdate& u) {
    for (const QString& linia : Zawin(Q(u.OstatniBlad()))) log(linia, L::lBlad);
}

void TZuUpdateDialog::log_DodajOKDoLast() {
    WykonajWWatkuGlownym(TProcedureRef([this] {
        if (auto* f = m_FForm.data()) f->log_DodajOKDoLast();
    }));
}

void TZuUpdateDialog::log_UsunOK_DodajErr() {
    WykonajWWatkuGlownym(TProcedureRef([this] {
        if (auto* f = m_FForm.data()) f->log_UsunOK_DodajErr();
    }));
}

void TZuUpdateDialog::UstawBtn(bool a, bool p, bool c) {
    WykonajWWatkuGlownym(TProcedureRef([this, a, p, c] {
        if (auto* f = m_FForm.data()) f->UstawBtn(a, p, c);
    }));
}

void TZuUpdateDialog::UstawBtnAktText(const QString& tekst) {
    WykonajWWatkuGlownym(TProcedureRef([this, tekst] {
        if (auto* f = m_FForm.data()) f->UstawBtnAktText(tekst);
    }));
}

// --- the worker -------------------------------------------------------------

void TZuUpdateDialog::Praca() {
    TZuUpdate* u = m_FZuUpdate;
    if (!u) return;
    // A fresh list for each run, so decisions from an earlier window cannot leak in. The button
    // handlers hold it too, which keeps it valid after m_Fev is reset.
    auto ev = std::make_shared<TZuEventList>();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_Fev = ev;
    }
    m_ostatniPostep = -1;
    TZajecieUpdate zajecie;
    bool result = false;
    bool uzbrajano = false; // this run asked the client to arm the finaliser
    try {
        WykonajWWatkuGlownym(TProcedureRef([this, ev, u] {
            auto* f = new TUpdateDialogForm(nullptr);
            m_FForm = f;
            f->ZuDS->CzytajWszystko(sriKomponenty | sriZmienne);
            f->UstawBtn(false, false, false);
            f->show();
            f->OnAktualizuj = [ev](TUpdateDialogForm*) { ev->SetEvent(kDalej, true); };
            // Cancel needs both steps: the event wakes a worker that waits for a decision, and
            // Przerwij() stops one that is inside a client operation.
            f->OnAnuluj = [ev, u](TUpdateDialogForm*) {
                ev->SetEvent(kPrzerwij, true);
                u->Przerwij();
            };
            f->OnCofnij = [ev](TUpdateDialogForm*) { ev->SetEvent(kCofnij, true); };
        }));

        bool rollback = false;
        const bool go = SprawdzIPytaj(*u, rollback, zajecie);
        if (go) {
            // Set before the call, so that an exception half-way through Aktualizuj() still leads
            // to AnulujAktualizacje() in the catch block.
            uzbrajano = true;
            result = u->Aktualizuj();
            if (result) {
                log(QStringLiteral("Zakończono pobieranie plików."), L::lNorm);
                // With auto close nobody is asked: if two seconds pass without kPrzerwij, result
                // stays true and the update stays armed.
                if (m_FAutoCloseAfterAkt) {
                    UstawBtn(false, false, false);
                    log(QStringLiteral("Aktualizacja automatyczna."), L::lNorm);
                    log(QStringLiteral("Proszę czekać..."), L::lNorm);
                    // Only the program's end cuts the pause short, and then
                    // the update is not installed.
                    if (ev->Wait({kPrzerwij}, 2000) == kPrzerwij) {
                        u->AnulujAktualizacje();
                        result = false;
                    }
                } else {
                    UstawBtnAktText(QStringLiteral("Aktualizuj"));
                    log(QStringLiteral("\"Aktualizuj\" - zaktualizuj program teraz,"), L::lInfoAfterAkt);
                    log(QStringLiteral("\"Anuluj\"     - anuluj aktualizację."), L::lInfoAfterAkt);
                    UstawBtn(true, true, u->AktualizacjaBack_Mozna());
                    const std::int32_t w = ev->Wait({kDalej, kPrzerwij, kCofnij});
                    // Both other answers disarm the downloaded update first; for kCofnij the
                    // rollback is then armed below in its place.
                    if (w != kDalej) {
                        u->AnulujAktualizacje();
                        result = false;
                        rollback = w == kCofnij;
                    }
                }
            } else {
                log(QStringLiteral("Aktualizacja nie powiodła się."), L::lBlad);
                logPowod(*u);
                if (CzekajNaKoniecLubCofniecie(*u)) rollback = true;
            }
        }
        // An armed rollback counts as success as well: it sets result, so OnAktualizacjaEnd is
        // raised for it too. If it cannot be armed, result stays false, as it is on each path that
        // leads here.
        if (rollback) {
            uzbrajano = true;
            if (u->AktualizacjaBack_Wykonaj()) result = true;
        }
    } catch (...) {
        // Whatever escaped the client: the window closes, and nothing this
        // run may have armed half-way stays armed.
        if (uzbrajano) u->AnulujAktualizacje();
        result = false;
    }

    // Only the holder of the claim clears the callback; a run cancelled while waiting for the
    // client leaves that of the other user in place. This must come before the release, after
    // which another user may set its own.
    if (zajecie) u->OnGetFile = nullptr;
    zajecie.Zwolnij();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_Fev.reset();
    }
    try {
        WykonajWWatkuGlownym(TProcedureRef([this] {
            TUpdateDialogForm* f = m_FForm.data();
            m_FForm = nullptr;
            if (!f) return;
            try {
                f->ZuDS->ZapiszWszystko(sriKomponenty | sriZmienne);
            } catch (...) {
                delete f;
                throw;
            }
            delete f;
        }));
    } catch (...) {}
    if (result) {
        WykonajWWatkuGlownym(TProcedureRef([this] {
            // The worker is blocked in this call until the handler returns. The flag makes a
            // Zakoncz() from inside the handler return at once, as waiting for the worker there
            // would never end. It is lowered on an exception too, or later calls would skip the
            // wait.
            m_wKoncu = true;
            try {
                if (OnAktualizacjaEnd) OnAktualizacjaEnd(this);
            } catch (...) {
                m_wKoncu = false;
                throw;
            }
            m_wKoncu = false;
        }));
    }
}

// Returns true only when the user chose to download. False with rollback set asks Praca() for a
// rollback, false without it ends the run. The claim passes out through zajecie, so the client
// stays held for the download that follows.
bool TZuUpdateDialog::SprawdzIPytaj(TZuUpdate& u, bool& rollback, TZajecieUpdate& zajecie) {
    const std::shared_ptr<TZuEventList> ev = Zdarzenia();
    // Without a public key the check and the listing still run, but the cases below break out
    // before a download can be offered.
    const bool mozeInstalowac = !u.KluczPubliczny().empty();
    if (!mozeInstalowac) log(QStringLiteral("Ta wersja programu nie może instalować aktualizacji."), L::lBlad);
    log(QStringLiteral("Sprawdzam dostępność aktualizacji..."), L::lNorm);
    UstawBtn(false, true, false);

    // A check of the periodic component may still be running: it ends soon.
    while (!(zajecie = TZajecieUpdate(u))) {
        // The claim is tried again after each wait of up to 50 ms. Cancelling leaves zajecie
        // empty, so r stays srPrzerwano and the switch returns false.
        if (ev->Wait({kPrzerwij}, kCzekanieNaKlienta) == kPrzerwij) break;
    }
    TSprawdzResult r = srPrzerwano;
    if (zajecie) {
        u.OnGetFile = [this](TZuUpdate&, const TDownloadingFileInfo& info, TDownloadingFilePos pos) {
            Postep(info, pos);
        };
        r = u.SprawdzAktualizacje(true);
    }
    if (r != srBladPol) log_DodajOKDoLast();

    const QString doPobrania =
        QStringLiteral("Do pobrania: %1").arg(Q(RozmiarNaTekst(u.PodajWielkoscDoPobrania(), u',')));
    switch (r) {
    case srOK:
        log(QString(), L::lJestAkt);
        log(QStringLiteral("Jest dostępna aktualizacja programu."), L::lJestAkt);
        PokazZawartosc(u, L::lJestAkt_Plik, L::aJestAkt_ChangeLog);
        log(doPobrania, L::lJestAkt_UpdSize);
        if (!mozeInstalowac) break;
        UstawBtnAktText(QStringLiteral("Pobierz"));
        return CzekajNaStart(u, rollback);
    case srUkryta:
        log(QString(), L::lJestAkt);
        log(QStringLiteral("Jest dostępna aktualizacja programu (CZYTAJ UWAGĘ PONIŻEJ!)"), L::lJestAkt_Ukr);
        PokazZawartosc(u, L::lJestAkt_Ukr_Plik, L::aJestAkt_Ukr_ChangeLog);
        log(doPobrania, L::lJestAkt_Ukr_UpdSize);
        log(QString(), L::lJestAkt_Ukr);
        log(QStringLiteral("UWAGA!"), L::lJestAkt_Ukr_Info);
        log(QStringLiteral("Upewnij się że aktualizacja nie spowoduje żadnych problemów"), L::lJestAkt_Ukr_Info);
        log(QStringLiteral("z działaniem programu! Komunikat jest widoczny ponieważ została"), L::lJestAkt_Ukr_Info);
        log(QStringLiteral("wcześniej wykonana operacja cofnięcia aktualizacji z tej wersji!"), L::lJestAkt_Ukr_Info);
        if (!mozeInstalowac) break;
        return CzekajNaStart(u, rollback);
    case srBladPol:
        log(QStringLiteral("Wystąpił błąd połączenia. Spróbuj później."), L::lBlad);
        logPowod(u);
        break;
    case srBrak:
        log(QStringLiteral("Brak aktualizacji."), L::lBrakAkt);
        break;
    case srPrzerwano:
        return false;
    }
    // Nothing to download here: the user closes the window or rolls back.
    if (CzekajNaKoniecLubCofniecie(u)) rollback = true;
    return false;
}

void TZuUpdateDialog::PokazZawartosc(TZuUpdate& u, TUpdateDialogForm::TLogTyp plik, TUpdateDialogForm::TLogTyp zmiany) {
    log(QStringLiteral("Zawartość aktualizacji:"), L::lNorm);
    const TUpdPliki& pliki = u.UpdPliki();
    const int n = static_cast<int>(pliki.size());
    for (int i = 0; i < n; ++i) {
        const TUpdPlik& p = *pliki[static_cast<std::size_t>(i)];
        const QString stara = p.StaraWersja.empty() ? QStringLiteral("brak_pliku") : Q(p.StaraWersja);
        // The first number is padded to two places, so file 1 of 12 starts with "  1/12:". The
        // three texts go into a single arg() call, so a percent sign in a file name is not taken
        // for a placeholder.
        log(QStringLiteral(" %1/%2: %3 (%4 -> %5)")
                .arg(i + 1, 2)
                .arg(n)
                .arg(NazwaPliku(p.Sciezka).toUpper(), stara, Q(p.NowaWersja)),
            plik);
        if (!p.ListaZmian.empty()) {
            log(QStringLiteral("     Lista zmian:"), zmiany);
            for (const std::u16string& linia : p.ListaZmian) log(QStringLiteral("         ") + Q(linia), zmiany);
        }
    }
    log(QString(), L::lNorm);
}

bool TZuUpdateDialog::CzekajNaStart(TZuUpdate& u, bool& rollback) {
    const std::shared_ptr<TZuEventList> ev = Zdarzenia();
    log(QString(), L::lNorm);
    UstawBtn(true, true, u.AktualizacjaBack_Mozna());
    const std::int32_t w = ev->Wait({kPrzerwij, kDalej, kCofnij});
    // Read from the list and not from w, so a rollback request counts even if the wait returned
    // kPrzerwij.
    if (w != kDalej && ev->GetEvent(kCofnij)) rollback = true;
    // The answers are used up; without the reset, the wait after the download could return at once
    // on the old kDalej.
    ev->ResetAll();
    UstawBtn(false, false, false);
    if (w != kDalej) return false;
    log(QStringLiteral("Łączenie..."), L::lNorm);
    UstawBtn(false, true, false);
    return true;
}

// Returns true for a rollback, false when the user closes the window.
bool TZuUpdateDialog::CzekajNaKoniecLubCofniecie(TZuUpdate& u) {
    const std::shared_ptr<TZuEventList> ev = Zdarzenia();
    UstawBtn(false, true, u.AktualizacjaBack_Mozna());
    const std::int32_t w = ev->Wait({kPrzerwij, kCofnij});
    ev->ResetAll();
    UstawBtn(false, false, false);
    return w != kPrzerwij;
}

void TZuUpdateDialog::Postep(const TDownloadingFileInfo& info, TDownloadingFilePos pos) {
    switch (pos) {
    case fpBegin: {
        // Matches the bar's start at 0, so reports within the first thousandth change nothing and
        // are dropped.
        m_ostatniPostep = 0;
        const int max = info.Max;
        WykonajWWatkuGlownym(TProcedureRef([this, max] {
            if (auto* f = m_FForm.data()) {
                f->gPostep->SetMaxValue(max);
                f->gPostep->SetProgress(0);
            }
        }));
        log(QStringLiteral("Pobieram plik %1/%2: %3...").arg(info.Nr).arg(info.NrMax).arg(Q(info.Nazwa)), L::lNorm);
        break;
    }
    case fpDownloading: {
        // A thousand steps are more than the bar has pixels.
        const int krok = info.Max > 0 ? static_cast<int>(static_cast<long long>(info.Pos) * 1000 / info.Max) : 0;
        // For Pos 500000 of 2000000 the step is 250, and it stays 250 until Pos reaches 502000.
        // The product is 64-bit, as Pos times 1000 leaves the 32-bit range from about 2.1 million.
        // A Max of 0 gives step 0 instead of a division by zero.
        if (krok == m_ostatniPostep) break;
        m_ostatniPostep = krok;
        const int p = info.Pos;
        WykonajWWatkuGlownym(TProcedureRef([this, p] {
            if (auto* f = m_FForm.data()) f->gPostep->SetProgress(p);
        }));
        break;
    }
    case fpEnd:
        WykonajWWatkuGlownym(TProcedureRef([this] {
            if (auto* f = m_FForm.data()) f->gPostep->SetProgress(f->gPostep->MaxValue());
        }));
        log_DodajOKDoLast();
        break;
    case fpEndError:
        log_UsunOK_DodajErr();
        break;
    }
}

} // namespace velmora
