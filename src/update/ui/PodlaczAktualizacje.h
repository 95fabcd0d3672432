#pragma once

namespace velmora {

class TMainForm;

// Puts the program's update services on its main window: the update client
// "ZuUpdate1" (with the program's own file registered), the update dialog
// "ZuUpdateDialog1" and the periodic check "ZuUpdateAutoCheck1", all owned
// by the window, and wires them to its menu entries and its start and close.
// Call once, before the window is first shown.
void PodlaczAktualizacje(TMainForm& okno);

} // namespace velmora
