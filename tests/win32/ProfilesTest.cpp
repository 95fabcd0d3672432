// The profile exchange with Simplify3D's registry values and the Simplify3D
// detection, on the real registry and window list of the Wine prefix.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/Error.h"
#include "platform/WindowList.h"
#include "profiles/TS3DProfile.h"
#include "profiles/sp_S3DOkno.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::wstring Wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

Bytes Units(std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

void NativeWrite(DWORD type, const Bytes& data) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, Wide(kKluczS3D).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // One unit more than stated, not NUL, so that the system adds nothing.
    Bytes copy = data;
    copy.push_back(0xFF);
    copy.push_back(0xFF);
    ASSERT_EQ(RegSetValueExW(key, Wide(kWartoscProfile).c_str(), 0, type, copy.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

Bytes NativeRead(std::u16string_view name, DWORD& type) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(kKluczS3D).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    DWORD size = 0;
    RegQueryValueExW(key, Wide(name).c_str(), nullptr, &type, nullptr, &size);
    Bytes data(size);
    RegQueryValueExW(key, Wide(name).c_str(), nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    return data;
}

void DeleteS3DKey() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Simplify3D"); }

// Simplify3D's key is one for the whole prefix, so every step that uses it
// stays in this one test (test cases may run in parallel processes).
TEST(Win32Profiles, ImportAndExportThroughSimplify3DsRegistryKey) {
    _putenv("VELMORA_REGISTRY="); // the system's registry, not a file
    DeleteS3DKey();

    TS3DProfile lista;
    lista.ImportujZRejestru(); // no key: nothing, no error
    EXPECT_EQ(lista.Count(), 0);

    // Three profiles, an empty string between them, the third behind a
    // double NUL, and a final string without terminator that is not read.
    const std::u16string contents =
        std::u16string(u"<?xml version=\"1.0\"?>\r\n<profile name=\"PLA Zażółć\" version=\"4.1\"><x/></profile>\0",
                       78) +
        std::u16string(u"\0", 1) + std::u16string(u"<?xml version=\"1.0\"?><profile name=\"PETG\"/>\0\0", 46) +
        std::u16string(u"<?xml version=\"1.0\"?><Profile name=\"ABS\"/>\0", 44) +
        u"<?xml version=\"1.0\"?><profile name=\"cut\"/>";
    NativeWrite(REG_MULTI_SZ, Units(contents));
    lista.ImportujZRejestru();
    ASSERT_EQ(lista.Count(), 3);
    EXPECT_EQ(lista[0]->Nazwa(), u"PLA Zażółć");
    EXPECT_EQ(lista[1]->Nazwa(), u"PETG");
    EXPECT_EQ(lista[2]->Nazwa(), u"ABS");

    // Export writes both values as multi-strings: names one per profile.
    lista[1]->SetNazwa(u"PETG 2");
    lista.EksportujDoRejestru();
    DWORD type = 0;
    EXPECT_EQ(NativeRead(kWartoscNazwy, type), Units(std::u16string(u"PLA Zażółć\0PETG 2\0ABS\0\0", 23)));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    const Bytes written = NativeRead(kWartoscProfile, type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(written[written.size() - 1], 0); // ends with two NULs
    EXPECT_EQ(written[written.size() - 3], 0);

    // What was exported imports again to the same list.
    TS3DProfile again;
    again.ImportujZRejestru();
    ASSERT_EQ(again.Count(), 3);
    EXPECT_EQ(again[1]->Nazwa(), u"PETG 2");
    EXPECT_EQ(again[2]->Nazwa(), u"ABS");

#ifdef VELMORA_CLI_EXE
    // The shipped command-line program, started as Windows starts it: its
    // UTF-16 arguments name a file outside the ANSI code page.
    {
        wchar_t self[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring exe(self, n);
        exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"" VELMORA_CLI_EXE_W;
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring file = std::wstring(temp) + L"Zażółć " + std::to_wstring(GetCurrentProcessId()) + L".s3p";
        std::wstring command = L"\"" + exe + L"\" save \"" + file + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &si, &pi));
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(code, 0u);
        TS3DProfile plik;
        plik.CzytajZPliku(std::u16string(file.begin(), file.end()));
        ASSERT_EQ(plik.Count(), 3);
        EXPECT_EQ(plik[0]->Nazwa(), u"PLA Zażółć");
        EXPECT_EQ(plik[1]->Nazwa(), u"PETG 2");
        DeleteFileW(file.c_str());
    }
#endif

    // A value of a text type is the registry layer's error; the list is
    // empty afterwards.
    NativeWrite(REG_SZ, Units(std::u16string(u"<?xml version=\"1.0\"?><profile name=\"x\"/>\0", 42)));
    EXPECT_THROW(again.ImportujZRejestru(), Error);
    EXPECT_EQ(again.Count(), 0);

    DeleteS3DKey();
}

class HiddenWindow {
public:
    HiddenWindow(const wchar_t* className, const std::wstring& title) : m_class(className) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = className;
        RegisterClassW(&wc);
        m_hwnd = CreateWindowExW(0, className, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                                 wc.hInstance, nullptr);
    }
    ~HiddenWindow() {
        DestroyWindow(m_hwnd);
        UnregisterClassW(m_class, GetModuleHandleW(nullptr));
    }
    HWND Handle() const { return m_hwnd; }

private:
    const wchar_t* m_class;
    HWND m_hwnd = nullptr;
};

TEST(Win32Profiles, HiddenSimplify3DMainWindowCounts) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    // The class in a letter case of its own: the test is on the upper-cased
    // name.
    HiddenWindow s3d(L"qt5QWindowIcon", L"SIMPLIFY3D (" + tag + L")");
    HiddenWindow other(L"VelmoraOtherClass", L"Simplify3D (" + tag + L")");
    ASSERT_TRUE(s3d.Handle());
    ASSERT_TRUE(other.Handle());
    EXPECT_TRUE(S3DPracuje());

    // The per-window test on the entries of exactly these two windows.
    auto list = platform::OpenWindowList();
    int seen = 0;
    list->Enumerate([&](const platform::WindowEntry& e) {
        if (e.title.size() < tag.size() + 13 ||
            e.title.substr(12, tag.size()) != std::u16string(tag.begin(), tag.end()))
            return true;
        ++seen;
        bool wynik = false;
        const bool goOn = SzukajOknaS3D(e, &wynik);
        const bool isS3D = e.className == u"qt5QWindowIcon";
        EXPECT_EQ(wynik, isS3D);
        EXPECT_EQ(goOn, !isS3D);
        return true;
    });
    EXPECT_EQ(seen, 2);
}

} // namespace
} // namespace velmora
