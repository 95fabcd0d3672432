#pragma once

#include <string>
#include <string_view>
#include <vector>

// The hand-off to the finaliser Updrax: the finaliser's executable and the
// command file are written to the temp folder, a finished preparation arms
// the start, and the start happens once the program ends. The state is
// process-wide, as one program exit starts at most one finaliser.

namespace velmora {

// The program's own command-line parameters (1..n), passed on when the
// finaliser restarts it. The program entry sets them once.
void UstawParametryProgramu(std::vector<std::u16string> parametry);
std::vector<std::u16string> ParametryProgramu();

// Process-wide state of the finaliser start (set by the last successful
// preparation of any client).
bool FinalizatorGotowy();
std::u16string FinalizatorExe();
std::u16string FinalizatorCMD();
// Starts the finaliser as a child of this process with the command file's
// path as its one parameter when a preparation armed it, then clears the
// state. Runs by itself when
// the process ends; the program may call it earlier at its exit.
void UruchomFinalizatorPrzyWyjsciu();

// Arms the start at exit with these files; replaces an earlier arming.
void UzbrojFinalizator(std::u16string exe, std::u16string cmd);
// Disarms the start; the files stay where they are.
void RozbrojFinalizator();

// Writes `bytes` to a new file "Temp" + n + `ext` in the temp folder (the
// first free n), created exclusively, so nobody else can have put a file or
// link under that name. Away from Windows the owner may run it when
// `program`. Returns its name; raises velmora::Error when no such file can
// be written.
std::u16string ZapiszDoTempN(std::u16string_view ext, std::string_view bytes, bool program);

} // namespace velmora
