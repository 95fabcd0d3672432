#pragma once

#include <functional>

namespace velmora {

class TMainForm;

// The whole program Velmora, start to stop: the application object, the
// program identity, the main window, the message loop; then the settings
// file is written. `uslugi` puts the services that live above this floor
// (the updates) onto the window before it is first shown. Returns the exit
// code.
int UruchomVelmora(int argc, char** argv, const std::function<void(TMainForm&)>& uslugi = {});

} // namespace velmora
