#pragma once

namespace velmora {

// The whole program Velmora, start to stop: the application object, the
// program identity, the main window, the message loop; then the settings
// file is written. Returns the exit code.
int UruchomVelmora(int argc, char** argv);

} // namespace velmora
