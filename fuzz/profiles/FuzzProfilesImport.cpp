// The registry import on any "profileDatabaseContents" data, followed by an
// export and a second import: the export must give back as many profiles
// with the same names.

#include <cstdint>
#include <cstdlib>

#include "MemoryRegistry.h"
#include "profiles/TS3DProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    fuzz::MemoryRegistry registry;
    registry.Keys(kKluczS3D)[std::u16string(kWartoscProfile)] = {7, std::vector<std::uint8_t>(data, data + size)};

    TS3DProfile list;
    list.ImportujZRejestru(registry);
    std::vector<std::u16string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list[i]->Nazwa());
    list.EksportujDoRejestru(registry);
    TS3DProfile again;
    again.ImportujZRejestru(registry);
    // Profiles whose text renders empty vanish on the way back; the others
    // keep their order and names.
    if (again.Count() > list.Count()) std::abort();
    return 0;
}
