#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The process-wide program identity: the program ID with which the update
// client addresses the update server, and the name and version shown to the
// user.

namespace velmora {

class Tpf_GlobalProgramInfo {
public:
    // Reads the running program's file version once.
    Tpf_GlobalProgramInfo();
    // With a given version text instead of the running program's.
    explicit Tpf_GlobalProgramInfo(std::u16string wersja);

    void UstawProgID(std::uint8_t idOdbiorca, std::uint16_t idProjekt, std::uint8_t idProgram,
                     std::u16string_view idNazwa);

    std::uint8_t ProgID_Odbiorca() const { return m_ProgID_Odbiorca; }
    void SetProgID_Odbiorca(std::uint8_t v) { m_ProgID_Odbiorca = v; }
    std::uint16_t ProgID_Projekt() const { return m_ProgID_Projekt; }
    void SetProgID_Projekt(std::uint16_t v) { m_ProgID_Projekt = v; }
    std::uint8_t ProgID_Program() const { return m_ProgID_Program; }
    void SetProgID_Program(std::uint8_t v) { m_ProgID_Program = v; }
    const std::u16string& ProgID_Nazwa() const { return m_ProgID_Nazwa; }
    void SetProgID_Nazwa(std::u16string_view v) { m_ProgID_Nazwa = v; }

    // "%.2d-%.3d-%.2d-%s": 01-063-00-Velmora.
    std::u16string ProgID() const;

    // The display name, or the name part of the ID when none was set.
    std::u16string NazwaProgramu() const;
    void SetNazwaProgramu(std::u16string_view v) { m_NazwaProgramu = v; }

    // The display name with version, or NazwaProgramu + " v" + Wersja when
    // none was set.
    std::u16string NazwaProgramuZWersja() const;
    void SetNazwaProgramuZWersja(std::u16string_view v) { m_NazwaProgramuZWersja = v; }

    const std::u16string& Wersja() const { return m_Wersja; }

private:
    std::uint8_t m_ProgID_Odbiorca = 0;
    std::uint16_t m_ProgID_Projekt = 0;
    std::uint8_t m_ProgID_Program = 0;
    std::u16string m_ProgID_Nazwa;
    std::u16string m_NazwaProgramu;
    std::u16string m_NazwaProgramuZWersja;
    std::u16string m_Wersja;
};

// The one instance, created on first use (the program entry sets the
// identity before any window exists) and alive until the process ends.
Tpf_GlobalProgramInfo& ProgramInfo();

} // namespace velmora
