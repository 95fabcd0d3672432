#pragma once
// The registry's profiles read on a thread of their own while the program
// starts, so that the start-up's import finds them read. The import at that
// moment must give what the store holds then: the early read counts only
// when the store has not changed since it began.

#include <future>
#include <memory>
#include <optional>

#include "platform/Registry.h"
#include "profiles/TS3DProfile.h"

namespace velmora {

class TWczesnyImport {
public:
    // Starts reading the profiles of the store `wybor` names.
    explicit TWczesnyImport(platform::UserRegistryChoice wybor);
    // Waits for the read when it is still at work.
    ~TWczesnyImport();
    TWczesnyImport(const TWczesnyImport&) = delete;
    TWczesnyImport& operator=(const TWczesnyImport&) = delete;

    // An early read of the user's store (platform::ChooseUserRegistry), when
    // that store can tell whether it changes (not the Windows registry);
    // nothing otherwise.
    static std::unique_ptr<TWczesnyImport> Uruchom();

    // Waits for the read. Its profiles, as an import from the store `wybor`
    // (the one the caller would read now) would give them: when the read
    // succeeded and `wybor` names the store it read, unchanged since it
    // began. Nothing otherwise: the caller reads the store afresh and meets
    // any error there. Gives the profiles once.
    std::unique_ptr<TS3DProfile> Odbierz(const platform::UserRegistryChoice& wybor);
    // Waits until the read has ended; its result stays for Odbierz.
    void Czekaj() const;

private:
    platform::RegistryStamp m_stamp;
    std::future<std::unique_ptr<TS3DProfile>> m_wynik;
};

} // namespace velmora
