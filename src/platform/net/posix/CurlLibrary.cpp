/*
 * Looks up libcurl's functions at run time and keeps them as typed pointers in one object. The
 * constructor opens the library and resolves each name; the handle is kept only if none is
 * missing, and Loaded() reports just that. Process() builds the shared instance once and
 * initialises curl globally on it.
 */
#include "platform/net/posix/CurlLibrary.h"

#include <dlfcn.h>

#include <type_traits>

namespace velmora::platform {

CurlLibrary::CurlLibrary(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        m_error = why ? why : std::string(soname) + ": cannot be opened";
        return;
    }
    bool complete = true;
    // Only the first missing name is reported, since `complete` is already false for later ones:
    // if curl_multi_poll and curl_multi_wakeup are both absent, the error names curl_multi_poll.
    auto find = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        if (!function && complete) {
            complete = false;
            m_error = std::string(soname) + ": " + name + " is missing (libcurl 7.68 or later is needed)";
        }
    };
    find(globalInit, "curl_global_init");
    find(easyInit, "curl_easy_init");
    find(easyCleanup, "curl_easy_cleanup");
    find(easySetopt, "curl_easy_setopt");
    find(easyGetinfo, "curl_easy_getinfo");
    find(easyStrerror, "curl_easy_strerror");
    find(multiInit, "curl_multi_init");
    find(multiCleanup, "curl_multi_cleanup");
    find(multiAddHandle, "curl_multi_add_handle");
    find(multiRemoveHandle, "curl_multi_remove_handle");
    find(multiPerform, "curl_multi_perform");
    find(multiPoll, "curl_multi_poll");
    find(multiWakeup, "curl_multi_wakeup");
    find(multiInfoRead, "curl_multi_info_read");
    find(multiStrerror, "curl_multi_strerror");
    // Pointers found before a miss keep their values after dlclose, so none may be called unless
    // Loaded() is true.
    if (complete)
        m_handle = handle;
    else
        ::dlclose(handle);
}

CurlLibrary::~CurlLibrary() {
    if (m_handle) ::dlclose(m_handle);
}

const CurlLibrary& CurlLibrary::Process() {
    // Never destroyed: a transfer on another thread may outlive the statics,
    // and curl's own clean-up at exit is not needed.
    static const CurlLibrary* const library = [] {
        auto* l = new CurlLibrary(kSoname);
        // Runs inside the static's initialiser, so threads racing for the first call wait until
        // this returns.
        if (l->Loaded()) l->globalInit(CURL_GLOBAL_DEFAULT);
        return l;
    }();
    return *library;
}

} // namespace velmora::platform
