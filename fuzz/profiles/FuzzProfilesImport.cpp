// The registry import on any "profileDatabaseContents" data, with a names
// value listing one name per stored text as Simplify3D writes it, followed
// by an export and a second import: the damaged texts the import names must
// be real places with their names, every other text must come through, and
// the export must give back no more profiles. When the texts read whole as
// one document, each profile (its name before and after it is first used,
// what a backup writes of it, and its tree) must be the nodes of that
// document cut at every node that is not an element.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "MemoryRegistry.h"
#include "profiles/TRegistryHelper.h"
#include "profiles/TS3DProfile.h"

namespace {

// An element without a name is written "</>" or "<>...</>", which reads
// back as an end tag: such trees (only text that is not XML gives them) do
// not survive a round trip, and the check below does not apply to them.
bool HasNamelessElement(const velmora::TzuXMLNode& root) {
    std::vector<const velmora::TzuXMLNode*> pending{&root};
    while (!pending.empty()) {
        const velmora::TzuXMLNode* node = pending.back();
        pending.pop_back();
        for (int i = 0; i < node->Count(); ++i) {
            const velmora::TzuXMLNode* child = node->NodeByIndex(i);
            if (child->NodeType() == velmora::nNormal && child->Name().empty()) return true;
            pending.push_back(child);
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    fuzz::MemoryRegistry registry;
    registry.Keys(kKluczS3D)[std::u16string(kWartoscProfile)] = {7, std::vector<std::uint8_t>(data, data + size)};
    std::vector<std::u16string> texts, names;
    {
        auto key = registry.CreateKey(kKluczS3D);
        TRegistryHelper helper(*key);
        helper.ReadMultiString(kWartoscProfile, texts);
        for (std::size_t i = 0; i < texts.size(); ++i) names.push_back(u"n" + std::u16string(i + 1, u'x'));
        helper.WriteMultiString(kWartoscNazwy, names);
    }

    TS3DProfile list;
    list.ImportujZRejestru(registry);

    std::u16string joined;
    for (const auto& t : texts) joined += t + u"\r\n";
    TzuXML whole(false);
    const bool loaded = !texts.empty() && whole.LoadFromString(joined, true);
    if (loaded && ElementyZamkniete(whole.MainNode(), joined)) {
        std::vector<std::unique_ptr<TS3DProfil>> cut;
        for (int i = 0; i < whole.Count(); ++i) {
            const TzuXMLNode& node = *whole.MainNode().NodeByIndex(i);
            if (node.NodeType() != nNormal) cut.push_back(std::make_unique<TS3DProfil>());
            if (cut.empty()) continue;
            auto copy = std::make_unique<TzuXMLNode>();
            copy->Assign(node);
            cut.back()->Xml().Add(std::move(copy));
        }
        if (cut.size() >= texts.size()) {
            if (list.Count() != static_cast<int>(cut.size()) || !list.Uszkodzone().empty()) std::abort();
            for (int i = 0; i < list.Count(); ++i) {
                const TS3DProfil& profil = *list[i];
                const TS3DProfil& expected = *cut[static_cast<std::size_t>(i)];
                TzuMemoryStream backup, expectedBackup, read;
                if (profil.Nazwa() != expected.Nazwa()) std::abort();
                profil.ZapiszBezZmian(backup);
                expected.ZapiszBezZmian(expectedBackup);
                if (backup.Data() != expectedBackup.Data()) std::abort();
                list[i]->Xml().SaveToStreamUnchanged(read, false);
                if (read.Data() != expectedBackup.Data() || profil.Nazwa() != expected.Nazwa()) std::abort();
            }
        }
    }
    int previous = -1;
    for (const auto& damaged : list.Uszkodzone()) {
        if (damaged.Pozycja <= previous || damaged.Pozycja >= static_cast<int>(texts.size()) ||
            damaged.Nazwa != names[static_cast<std::size_t>(damaged.Pozycja)])
            std::abort();
        previous = damaged.Pozycja;
    }
    // Read one by one, every whole text gives at least one profile.
    if (!list.Uszkodzone().empty() && list.Count() + list.Uszkodzone().size() < texts.size()) std::abort();

    bool roundTrips = true;
    for (int i = 0; i < list.Count(); ++i)
        if (HasNamelessElement(list[i]->Xml().MainNode())) roundTrips = false;
    list.EksportujDoRejestru(registry);
    if (!list.Uszkodzone().empty()) std::abort(); // the export wrote the list as it is
    TS3DProfile again;
    again.ImportujZRejestru(registry);
    // Profiles whose text renders empty vanish on the way back; the others
    // keep their order and names.
    if (roundTrips && again.Count() > list.Count()) std::abort();
    return 0;
}
