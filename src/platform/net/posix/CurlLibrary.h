#pragma once

// libcurl, opened on the first transfer rather than with the program. It and
// the libraries it brings along (TLS, Kerberos, LDAP, SSH, IDN, ...) cost a
// start about 20 ms of processor time and 5 MiB, while most runs of Velmora
// transfer nothing, and the update check that does runs on a thread of its
// own.

#include <string>

#include <curl/curl.h>

namespace velmora::platform {

class CurlLibrary {
public:
    // Opens `soname` and looks up every function the transfers use; on
    // failure Loaded() is false and Error() says why. Nothing is initialised.
    explicit CurlLibrary(const char* soname);
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    // The process's libcurl (kSoname), opened and globally initialised by the
    // first call, from any thread; it stays open until the process ends.
    static const CurlLibrary& Process();

    bool Loaded() const noexcept { return m_handle != nullptr; }
    const std::string& Error() const noexcept { return m_error; }

    // The soname of libcurl's ABI 4, the one every libcurl since 7.16 has.
    static constexpr const char* kSoname = "libcurl.so.4";

    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_multi_init) multiInit = nullptr;
    decltype(&curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) multiPerform = nullptr;
    decltype(&curl_multi_poll) multiPoll = nullptr;
    decltype(&curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&curl_multi_strerror) multiStrerror = nullptr;

private:
    void* m_handle = nullptr;
    std::string m_error;
};

} // namespace velmora::platform
