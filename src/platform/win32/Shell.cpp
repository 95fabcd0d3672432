#include "platform/Shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/win32/WinText.h"

namespace velmora::platform {

bool ShellExecuteVerb(std::u16string_view verb, std::u16string_view file, std::u16string_view parameters,
                      std::u16string_view folder, int showCmd) {
    using win32::OrNull;
    using win32::Wide;
    // Some shell extensions need COM on the calling thread; initialise it
    // for this call when the thread has not done so itself.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wverb = Wide(verb), wfile = Wide(file), wparams = Wide(parameters), wfolder = Wide(folder);
    const HINSTANCE rc =
        ShellExecuteW(GetDesktopWindow(), OrNull(wverb), wfile.c_str(), OrNull(wparams), OrNull(wfolder), showCmd);
    if (SUCCEEDED(com)) CoUninitialize();
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(rc) > 32;
}

} // namespace velmora::platform
