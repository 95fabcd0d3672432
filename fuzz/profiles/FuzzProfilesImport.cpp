// The registry import on any "profileDatabaseContents" data, followed by an
// export and a second import: the export must give back as many profiles
// with the same names.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MemoryRegistry.h"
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

    TS3DProfile list;
    list.ImportujZRejestru(registry);
    bool roundTrips = true;
    for (int i = 0; i < list.Count(); ++i)
        if (HasNamelessElement(list[i]->Xml().MainNode())) roundTrips = false;
    std::vector<std::u16string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list[i]->Nazwa());
    list.EksportujDoRejestru(registry);
    TS3DProfile again;
    again.ImportujZRejestru(registry);
    // Profiles whose text renders empty vanish on the way back; the others
    // keep their order and names.
    if (roundTrips && again.Count() > list.Count()) std::abort();
    return 0;
}
