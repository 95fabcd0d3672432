#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "storage/TZuDataStorageXml_WspolnyXML.h"

#include <QWidget>

namespace velmora {

enum TUserItemType { tiString, tiRawData };

// A user variable: for tiString Data points at a QString, for tiRawData at
// Size bytes. The component does not own what Data points to.
struct TUserItemStore {
    QString Nazwa;
    void* Data = nullptr;
    std::int32_t Size = 0;
    TUserItemType Typ = tiString;
};
using TItemsUserStore = std::vector<TUserItemStore>;

enum TSaveReadItem : unsigned { sriKomponenty = 1u << 0, sriZmienne = 1u << 1 };
using TSaveReadItemSet = unsigned;

// Keeps a window's state between runs: placement and size, the form scale,
// listed properties of the window's components ("ToolBar1.Visible") and
// registered user variables. It hooks its owner window: it reads at the
// (first) show, before the window's own show handling, and writes when the
// window agrees to close, after the window's own close handling. A refused
// close writes nothing; destruction writes nothing.
//
// The back end (where values go) is abstract; TZuDataStorageXml keeps them in
// the shared settings document.
class TZuStorage : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Aktywny READ Aktywny WRITE SetAktywny)
    Q_PROPERTY(bool AutoSekcja READ AutoSekcja WRITE SetAutoSekcja)
    Q_PROPERTY(QString Sekcja READ Sekcja WRITE SetSekcja)
    Q_PROPERTY(bool PrzesunOknoJesliZaEkranem READ PrzesunOknoJesliZaEkranem WRITE SetPrzesunOknoJesliZaEkranem)
    Q_PROPERTY(bool TylkoPierwszeShow READ TylkoPierwszeShow WRITE SetTylkoPierwszeShow)
    Q_PROPERTY(bool ZachowajPozFormy READ ZachowajPozFormy WRITE SetZachowajPozFormy)
    Q_PROPERTY(bool ZachowajSizeFormy READ ZachowajSizeFormy WRITE SetZachowajSizeFormy)
    Q_PROPERTY(bool ZachowajSkaleFormy READ ZachowajSkaleFormy WRITE SetZachowajSkaleFormy)
    Q_PROPERTY(bool MainDataStorage READ MainDataStorage WRITE SetMainDataStorage)
    Q_PROPERTY(int PixelsPerInch READ PixelsPerInch WRITE SetPixelsPerInch)
    Q_PROPERTY(bool DoAlwaysOnZmianaSkali READ DoAlwaysOnZmianaSkali WRITE SetDoAlwaysOnZmianaSkali)

public:
    using TOnDataSaveWszProc = std::function<void(TZuStorage* sender)>;

    // The back end's access handle, opened for one whole read or write.
    struct TUchwyt {
        virtual ~TUchwyt() = default;
    };

    // owner: the window whose state is kept (its objectName is the section).
    explicit TZuStorage(QWidget* owner);
    ~TZuStorage() override;

    QWidget* Owner() const { return m_owner; }

    bool Aktywny() const { return m_aktywny; }
    virtual void SetAktywny(bool value);
    bool AutoSekcja() const { return m_autoSekcja; }
    void SetAutoSekcja(bool value);
    QString Sekcja() const { return m_sekcja; }
    void SetSekcja(const QString& value);
    bool PrzesunOknoJesliZaEkranem() const { return m_przesunOknoJesliZaEkranem; }
    void SetPrzesunOknoJesliZaEkranem(bool v) { m_przesunOknoJesliZaEkranem = v; }
    QStringList& Wlasciwosci() { return m_wlasciwosci; }
    const QStringList& Wlasciwosci() const { return m_wlasciwosci; }
    void SetWlasciwosci(const QStringList& v) { m_wlasciwosci = v; }
    bool TylkoPierwszeShow() const { return m_tylkoPierwszeShow; }
    void SetTylkoPierwszeShow(bool v) { m_tylkoPierwszeShow = v; }
    bool ZachowajPozFormy() const { return m_zachowajPozFormy; }
    void SetZachowajPozFormy(bool v) { m_zachowajPozFormy = v; }
    bool ZachowajSizeFormy() const { return m_zachowajSizeFormy; }
    void SetZachowajSizeFormy(bool v) { m_zachowajSizeFormy = v; }
    bool ZachowajSkaleFormy() const { return m_zachowajSkaleFormy; }
    void SetZachowajSkaleFormy(bool v) { m_zachowajSkaleFormy = v; }
    bool MainDataStorage() const { return m_mainDataStorage; }
    void SetMainDataStorage(bool v) { m_mainDataStorage = v; }
    int PixelsPerInch() const { return m_pixelsPerInch; }
    void SetPixelsPerInch(int v) { m_pixelsPerInch = v <= 0 ? 96 : v; }
    bool DoAlwaysOnZmianaSkali() const { return m_doAlwaysOnZmianaSkali; }
    void SetDoAlwaysOnZmianaSkali(bool v) { m_doAlwaysOnZmianaSkali = v; }
    bool ByloShow() const { return m_byloShow; }
    QString NazwaPliku() const { return m_nazwaPliku; }

    TOnDataSaveWszProc BeforeCzytajWsz, BeforeZapiszWsz, AfterCzytajWsz, AfterZapiszWsz;
    TOnDataSaveWszProc AfterZmianaSkali;

    // The process-wide form scale. Setting it is ignored unless this is the
    // main storage (MainDataStorage); then every open window is rescaled.
    std::uint16_t SkalaFormy() const { return GetSkalaFormy(); }
    virtual std::uint16_t GetSkalaFormy() const;
    virtual void SetSkalaFormy(std::uint16_t value);

    void CzytajWszystko(TSaveReadItemSet aRead);
    virtual void ZapiszWszystko(TSaveReadItemSet aSave);
    void CzytajKomponenty() { CzytajWszystko(sriKomponenty); }
    void CzytajZmienne() { CzytajWszystko(sriZmienne); }
    void ZapiszKomponenty() { ZapiszWszystko(sriKomponenty); }
    void ZapiszZmienne() { ZapiszWszystko(sriZmienne); }

    void DodajZmienna(const QString& nazwa, void* data, std::int32_t size, TUserItemType typ);
    void DodajZmienna(const TUserItemStore& item);
    void WyczyscListeZmiennych() { m_itemsUserStore.clear(); }
    const TItemsUserStore& Zmienne() const { return m_itemsUserStore; }

    static int SkalaFormy_Min();
    static int SkalaFormy_Max();
    double SkalaFormyMn(bool uwzglednijDPIEkranu) const;
    std::int32_t SkalaFormy_Skaluj(std::int32_t wart, bool uwzglednijDPIEkranu) const;
    // Opens the scale editor modally for this storage.
    bool SkalaFormy_Edytuj();

    // The pixel density of the screen, as SkalaFormyMn sees it; tests set it.
    static int GestoscEkranu();
    static void UstawGestoscEkranu(int dpi); // 0: ask the screen again

    // Where an error of the automatic read at show goes (an unparsable
    // floating-point text of a listed property). The program routes it to
    // its error display; without a handler it is thrown on.
    static void UstawObslugeBledow(std::function<void(std::exception_ptr)> obsluga);

protected:
    virtual void UstawNazwePlikuAuto() = 0;
    virtual bool Otworz(const QString& nazwaPliku, std::unique_ptr<TUchwyt>& uchwyt, bool zapis) = 0;
    virtual bool UstawTyp(TUchwyt* uchwyt, TTypDanychZap typ) = 0;
    virtual void ZapiszWartosc(TUchwyt* uchwyt, const QString& nazwa, const QString& wartosc) = 0;
    virtual bool CzytajWartosc(TUchwyt* uchwyt, const QString& nazwa, QString& wartosc) = 0;
    virtual void Zamknij(std::unique_ptr<TUchwyt>& uchwyt, bool zapis) = 0;
    virtual void ZdarzeniaZmiennych(TUchwyt* uchwyt, bool zapis) = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;

    QString m_nazwaPliku;
    bool m_aktywny = true;

private:
    void OdswiezSekcje();
    void DoFormShow(QEvent* event);
    void DoFormCloseQuery(QEvent* event);
    void ZapiszPozycje(TUchwyt* u);
    void CzytajPozycje(TUchwyt* u);
    void ZapiszWlasciwosci(TUchwyt* u);
    void CzytajWlasciwosci(TUchwyt* u);
    void ZapiszZmienneDo(TUchwyt* u);
    void CzytajZmienneZ(TUchwyt* u);

    QPointer<QWidget> m_owner;
    QStringList m_wlasciwosci;
    QString m_sekcja;
    bool m_autoSekcja = true;
    bool m_zachowajPozFormy = true;
    bool m_zachowajSizeFormy = true;
    bool m_zachowajSkaleFormy = true;
    bool m_przesunOknoJesliZaEkranem = false;
    TItemsUserStore m_itemsUserStore;
    bool m_tylkoPierwszeShow = true;
    bool m_byloShow = false;
    bool m_mainDataStorage = false;
    int m_pixelsPerInch = 96;
    bool m_doAlwaysOnZmianaSkali = true;
    bool m_wZamykaniu = false;
};

// Property texts of the listed properties (exposed for the tests): the text
// for a value, or nothing for kinds that are not kept; and the value for a
// text, or nothing when the property is to be left unchanged. An unparsable
// floating-point text raises velmora::Error.
bool WlasciwoscNaTekst(const QObject* obj, const QMetaProperty& prop, QString& tekst);
void TekstNaWlasciwosc(QObject* obj, const QMetaProperty& prop, const QString& tekst);
// The value a stored text gives a boolean property: "True" or "False" in
// any letter case; nothing (left unchanged) for any other text.
std::optional<bool> TekstNaBool(const QString& tekst);

// Splits "Component.Property" at its first dot; false unless both parts are
// non-empty.
bool RozdzielNazwe(const QString& nazwa, QString& komponent, QString& wlasciwosc);

} // namespace velmora
