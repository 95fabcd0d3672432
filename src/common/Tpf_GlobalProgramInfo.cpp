/*
 * Holds the program's identity and builds the texts made from it. ProgID joins the stored parts
 * anew on each call, so a later setter shows at once, and a display text left empty falls back to
 * one built from the other fields. ProgramInfo hands out a single shared instance, so the identity
 * has to be set there before other code reads it.
 */
#include "common/Tpf_GlobalProgramInfo.h"

#include <string>

#include "base/Utf.h"
#include "common/TPF_WersjaPliku.h"

namespace velmora {

namespace {

// Pads but does not cut: 7 in three digits gives 007, while 1234 stays 1234.
std::u16string ZeroPadded(unsigned value, std::size_t digits) {
    std::string s = std::to_string(value);
    if (s.size() < digits) {
        s.insert(0, digits - s.size(), '0');
    }
    return AsciiToU16(s);
}

} // namespace

Tpf_GlobalProgramInfo::Tpf_GlobalProgramInfo() : m_Wersja(PodajWersjePliku(u"", u"")) {}

Tpf_GlobalProgramInfo::Tpf_GlobalProgramInfo(std::u16string wersja) : m_Wersja(std::move(wersja)) {}

void Tpf_GlobalProgramInfo::UstawProgID(std::uint8_t idOdbiorca, std::uint16_t idProjekt, std::uint8_t idProgram,
                                        std::u16string_view idNazwa) {
    m_ProgID_Odbiorca = idOdbiorca;
    m_ProgID_Projekt = idProjekt;
    m_ProgID_Program = idProgram;
    m_ProgID_Nazwa = idNazwa;
}

std::u16string Tpf_GlobalProgramInfo::ProgID() const {
    return ZeroPadded(m_ProgID_Odbiorca, 2) + u"-" + ZeroPadded(m_ProgID_Projekt, 3) + u"-" +
           ZeroPadded(m_ProgID_Program, 2) + u"-" + m_ProgID_Nazwa;
}

std::u16string Tpf_GlobalProgramInfo::NazwaProgramu() const {
    return m_NazwaProgramu.empty() ? m_ProgID_Nazwa : m_NazwaProgramu;
}

std::u16string Tpf_GlobalProgramInfo::NazwaProgramuZWersja() const {
    if (!m_NazwaProgramuZWersja.empty()) {
        return m_NazwaProgramuZWersja;
    }
    return NazwaProgramu() + u" v" + m_Wersja;
}

Tpf_GlobalProgramInfo& ProgramInfo() {
    static Tpf_GlobalProgramInfo instance;
    return instance;
}

} // namespace velmora
