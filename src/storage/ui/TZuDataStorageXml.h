#pragma once

#include <functional>
#include <optional>

#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "storage/ui/TZuStorage.h"

namespace velmora {

class TzuXML;
class TzuXMLNode;

// The storage component of every window: keeps its values in the shared
// settings document (WspolnyXML), in the section named after the window,
// under "UserData", "Comp" and "FormPos".
class TZuDataStorageXml : public TZuStorage {
    Q_OBJECT

public:
    using TOnDataSaveCzytZap = std::function<void(TZuDataStorageXml* sender, TzuXML& xml, TzuXMLNode& node)>;

    // The access handle of one read or write.
    struct TPlik : TUchwyt {
        QString Sekcja;
        TTypDanychZap typ = tzKomponenty;
        TzuXMLNode* nBiez = nullptr; // not owned
    };

    explicit TZuDataStorageXml(QWidget* owner);

    // Variables events: the section's "UserData" node, and the document's
    // "global" node (fetched, and so created, only when the global handler
    // is assigned). On write the section's handler comes first, on read the
    // global one.
    TOnDataSaveCzytZap OnCzytajZmienne, OnZapiszZmienne, OnCzytajZmienneGlobal, OnZapiszZmienneGlobal;

    // The section's "UserData" node.
    TzuXMLNode& GetDataNode();
    // The top-level node of a section, created if missing.
    static TzuXMLNode& GetSekcjaNode(const QString& sekcja);
    // Writes the settings document now.
    static void ZapiszDoPliku();
    // The cipher key of the settings document (only before its first load).
    static void UstawKlucz(const QString& klucz);
    // The text stored for the property `nazwa` ("Component.Property") of the
    // window whose section is `sekcja`: what that window's storage restores
    // at its first show, read before the window exists. Nothing when none is
    // stored or the process has no settings document. Creates no node.
    static std::optional<QString> ZapisanaWlasciwosc(const QString& sekcja, const QString& nazwa);

protected:
    void UstawNazwePlikuAuto() override;
    bool Otworz(const QString& nazwaPliku, std::unique_ptr<TUchwyt>& uchwyt, bool zapis) override;
    bool UstawTyp(TUchwyt* uchwyt, TTypDanychZap typ) override;
    void ZapiszWartosc(TUchwyt* uchwyt, const QString& nazwa, const QString& wartosc) override;
    bool CzytajWartosc(TUchwyt* uchwyt, const QString& nazwa, QString& wartosc) override;
    void Zamknij(std::unique_ptr<TUchwyt>& uchwyt, bool zapis) override;
    void ZdarzeniaZmiennych(TUchwyt* uchwyt, bool zapis) override;
};

} // namespace velmora
