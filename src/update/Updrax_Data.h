#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The update command list: what the finaliser Updrax does after Velmora has
// exited (move files aside and into place, delete files, start the program
// again), and, with paths relative to the program's folder, the rollback
// record beside the program. Built into both programs.

namespace velmora {

class TzuXML;
class TzuXMLNode;

class TItem {
public:
    virtual ~TItem() = default;

    virtual void CzytajZXML(TzuXMLNode& nM) = 0;
    // Names the element after ID(); the kinds then add their attributes.
    virtual void ZapiszDoXML(TzuXMLNode& nM) const;
    virtual std::u16string_view ID() const = 0;
    // Carries the item out; the outcome is not reported.
    virtual void Execute() = 0;
    // Puts `Kat` (with a separator appended) in front of the item's paths.
    virtual void DodajKatalogDoSciezek(std::u16string_view Kat) = 0;
};

class TItem_DelFile final : public TItem {
public:
    static constexpr std::u16string_view KindID = u"DelFile";
    TItem_DelFile() = default;
    explicit TItem_DelFile(std::u16string_view APlik) : Plik(APlik) {}

    std::u16string Plik;

    void CzytajZXML(TzuXMLNode& nM) override;
    void ZapiszDoXML(TzuXMLNode& nM) const override;
    std::u16string_view ID() const override { return KindID; }
    void Execute() override;
    void DodajKatalogDoSciezek(std::u16string_view Kat) override;
};

class TItem_CopyFile final : public TItem {
public:
    static constexpr std::u16string_view KindID = u"CopyFile";
    TItem_CopyFile() = default;
    TItem_CopyFile(std::u16string_view ASrc, std::u16string_view ADest, bool AMove)
        : Src(ASrc), Dest(ADest), Move(AMove) {}

    std::u16string Src;
    std::u16string Dest;
    bool Move = false;

    void CzytajZXML(TzuXMLNode& nM) override;
    void ZapiszDoXML(TzuXMLNode& nM) const override;
    std::u16string_view ID() const override { return KindID; }
    // Deletes Dest whatever its attributes, creates Dest's folder, then
    // moves or copies Src there. A missing Src leaves Dest deleted.
    void Execute() override;
    void DodajKatalogDoSciezek(std::u16string_view Kat) override;
};

class TItem_ShellExecute final : public TItem {
public:
    static constexpr std::u16string_view KindID = u"ShellExecute";
    TItem_ShellExecute() = default;
    TItem_ShellExecute(std::u16string_view Aoper, std::u16string_view AFileName, std::u16string_view AParams,
                       int AShowCmd)
        : oper(Aoper), FileName(AFileName), Params(AParams), ShowCmd(AShowCmd) {}

    std::u16string oper;
    std::u16string FileName;
    std::u16string Params;
    int ShowCmd = 0;

    void CzytajZXML(TzuXMLNode& nM) override;
    void ZapiszDoXML(TzuXMLNode& nM) const override;
    std::u16string_view ID() const override { return KindID; }
    // Away from Windows: "open" starts a program, or opens a document with
    // the desktop's handler; the show code is ignored.
    void Execute() override;
    void DodajKatalogDoSciezek(std::u16string_view Kat) override;
};

// The kind registry.
struct TItemInfo {
    using Klasa = std::unique_ptr<TItem> (*)();
    Klasa kl = nullptr; // creates an item of the kind with empty fields
    std::u16string ID;  // upper case
};

class TItemInfoList {
public:
    // Registers DelFile, CopyFile and ShellExecute, in this order.
    TItemInfoList();
    void Add(TItemInfo::Klasa kl, std::u16string_view ID);
    // The kind of the first record whose ID equals the upper-cased argument;
    // null when none.
    TItemInfo::Klasa Znajdz(std::u16string_view ID) const;
    int Count() const { return static_cast<int>(m_items.size()); }
    const TItemInfo& operator[](int i) const { return m_items[static_cast<std::size_t>(i)]; }

private:
    std::vector<TItemInfo> m_items;
};

// The process-wide registry.
TItemInfoList& ItemInfoList();

class TUpdrax_Data {
public:
    TUpdrax_Data() = default;
    TUpdrax_Data(const TUpdrax_Data&) = delete;
    TUpdrax_Data& operator=(const TUpdrax_Data&) = delete;
    TUpdrax_Data(TUpdrax_Data&&) = default;
    TUpdrax_Data& operator=(TUpdrax_Data&&) = default;

    bool Aktualizacja() const { return m_Aktualizacja; }
    void SetAktualizacja(bool value) { m_Aktualizacja = value; }

    // Appends; the list takes ownership. Returns the item.
    TItem& Add(std::unique_ptr<TItem> item);
    int Count() const { return static_cast<int>(m_Items.size()); }
    TItem& operator[](int i) const { return *m_Items[static_cast<std::size_t>(i)]; }
    void Delete(int i);
    void Clear() { m_Items.clear(); }

    // A missing file gives an empty list (rollback) without an error.
    // Reading stops at the first element that is no registered kind.
    void CzytajZPliku(std::u16string_view NazwaPliku);
    void CzytajZBajtow(std::string_view bytes);
    // An empty name writes nothing. With the byte-order mark; the folder is
    // created when missing; raises velmora::Error when it cannot be written.
    void ZapiszDoPliku(std::u16string_view NazwaPliku) const;

    // Every item in order; an item's outcome does not affect the next.
    void Execute();
    void DodajKatalogDoSciezek(std::u16string_view Kat);

private:
    void CzytajZXML(TzuXML& xml);

    std::vector<std::unique_ptr<TItem>> m_Items;
    bool m_Aktualizacja = true;
};

} // namespace velmora
