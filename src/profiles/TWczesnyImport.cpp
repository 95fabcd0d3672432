#include "profiles/TWczesnyImport.h"

#include <exception>
#include <utility>

namespace velmora {

TWczesnyImport::TWczesnyImport(platform::UserRegistryChoice wybor) {
    // The stamp comes before the read: a change while the store is read
    // makes the two stamps differ.
    const std::optional<platform::RegistryStamp> stamp = platform::StampOf(wybor);
    if (!stamp) return;
    m_stamp = *stamp;
    m_wynik = std::async(std::launch::async, [wybor = std::move(wybor)]() -> std::unique_ptr<TS3DProfile> {
        try {
            auto profile = std::make_unique<TS3DProfile>();
            profile->ImportujZRejestru(wybor);
            return profile;
        } catch (...) {
            // The import on the main thread reads the store again and
            // reports the error as it always does.
            return nullptr;
        }
    });
}

TWczesnyImport::~TWczesnyImport() {
    if (m_wynik.valid()) m_wynik.wait();
}

std::unique_ptr<TWczesnyImport> TWczesnyImport::Uruchom() {
    auto wczesny = std::make_unique<TWczesnyImport>(platform::ChooseUserRegistry());
    if (!wczesny->m_wynik.valid()) return nullptr;
    return wczesny;
}

void TWczesnyImport::Czekaj() const {
    if (m_wynik.valid()) m_wynik.wait();
}

std::unique_ptr<TS3DProfile> TWczesnyImport::Odbierz(const platform::UserRegistryChoice& wybor) {
    if (!m_wynik.valid()) return nullptr;
    std::unique_ptr<TS3DProfile> profile = m_wynik.get();
    if (!profile || platform::StampOf(wybor) != m_stamp) return nullptr;
    return profile;
}

} // namespace velmora
