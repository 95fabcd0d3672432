#pragma once

// Is Simplify3D running? Simplify3D writes its profiles back to the registry
// when it closes, so an export made meanwhile would be lost.

#include <string_view>

#include "platform/WindowList.h"

namespace velmora {

// The test of one top-level window. Sets *wynik and returns false (stop the
// enumeration) for a Simplify3D main window; returns true otherwise.
//
// Windows: the class name upper-cased (a-z only) equals "QT5QWINDOWICON" and
// the first 10 characters of the title upper-cased equal "SIMPLIFY3D".
// X11: the same title test; either string of WM_CLASS upper-cased begins
// with "SIMPLIFY3D" or equals "QT5QWINDOWICON".
// Hidden windows are tested like visible ones.
bool SzukajOknaS3D(const platform::WindowEntry& okno, bool* wynik);

// True when a Simplify3D main window exists. Where no window list is
// available (no X display), a running process whose executable name
// upper-cased begins with "SIMPLIFY3D" counts instead.
bool S3DPracuje();

// The process test of S3DPracuje on a given list of executable names.
bool S3DWsrodProcesow(const std::vector<std::u16string>& nazwy);

} // namespace velmora
