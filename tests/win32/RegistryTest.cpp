// The Win32 registry service on the real HKEY_CURRENT_USER of the Wine
// prefix, checked against the registry API itself.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/Registry.h"

namespace velmora::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Utf16Bytes(std::u16string_view text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// A key of its own for every test, removed with its subkeys afterwards.
class Win32Registry : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = u"Software\\VelmoraTests\\" + AsciiToU16(std::to_string(GetCurrentProcessId()) + "-" + info->name());
        m_registry = OpenNativeUserRegistry();
        ASSERT_TRUE(m_registry);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, Wide(m_path).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\VelmoraTests"); // only once it is empty
    }

    static std::wstring Wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

    // The value as the registry API itself returns it.
    std::pair<DWORD, Bytes> NativeRead(std::u16string_view subKey, std::u16string_view name) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(m_path + std::u16string(subKey)).c_str(), 0, KEY_READ, &key),
                  ERROR_SUCCESS);
        DWORD type = 0, size = 0;
        RegQueryValueExW(key, Wide(name).c_str(), nullptr, &type, nullptr, &size);
        Bytes data(size);
        RegQueryValueExW(key, Wide(name).c_str(), nullptr, &type, data.data(), &size);
        RegCloseKey(key);
        return {type, data};
    }

    std::u16string m_path;
    std::unique_ptr<IRegistry> m_registry;
};

TEST_F(Win32Registry, MissingKeyAndValueAreNotErrors) {
    EXPECT_EQ(m_registry->OpenKeyReadOnly(m_path + u"\\Nope"), nullptr);
    auto key = m_registry->CreateKey(m_path);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->QueryValue(u"missing"));
    EXPECT_FALSE(key->ReadValue(u"missing"));
}

// Multi-strings are stored and read back byte for byte, whatever their
// layout: the profile import depends on seeing empty strings, text behind a
// double NUL and a final string without terminator exactly as stored.
TEST_F(Win32Registry, MultiStringBytesSurviveUnchanged) {
    const std::vector<Bytes> cases = {
        Utf16Bytes(std::u16string(u"<?xml version=\"1.0\"?><profile name=\"Zażółć\"/>\0B\0\0", 49)),
        Utf16Bytes(std::u16string(u"a\0\0\0b\0\0", 7)), // strings behind a double NUL
        Utf16Bytes(std::u16string(u"a\0tail", 6)),      // no terminator at the end
        Utf16Bytes(std::u16string(u"\0", 1)),           // the empty list
        Bytes{0x41, 0x00, 0x42},                        // odd length
        Bytes{},                                        // no data at all
    };
    auto key = m_registry->CreateKey(m_path + u"\\Deep\\Er");
    ASSERT_TRUE(key);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& data = cases[i];
        ASSERT_TRUE(key->WriteValue(u"profileDatabaseContents", RegMultiString, data.data(), data.size()));
        const auto info = key->QueryValue(u"profileDatabaseContents");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->type, RegMultiString);
        EXPECT_EQ(info->size, data.size());
        EXPECT_EQ(key->ReadValue(u"profileDatabaseContents"), data);
        // The API sees what was written.
        const auto [type, bytes] = NativeRead(u"\\Deep\\Er", u"profileDatabaseContents");
        EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
        EXPECT_EQ(bytes, data);
    }
}

TEST_F(Win32Registry, ReadsValuesWrittenByOthersWithTheirTypes) {
    HKEY raw = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, Wide(m_path).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &raw, nullptr),
        ERROR_SUCCESS);
    const wchar_t text[] = L"Simplify3D";
    RegSetValueExW(raw, L"text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    const DWORD number = 0x01020304;
    RegSetValueExW(raw, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegSetValueExW(raw, L"", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegCloseKey(raw);

    // Key names compare without regard to case.
    std::u16string upper = m_path;
    for (auto& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    auto key = m_registry->OpenKeyReadOnly(upper);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->QueryValue(u"TEXT")->type, RegString);
    EXPECT_EQ(key->QueryValue(u"text")->size, sizeof text);
    EXPECT_EQ(*key->ReadValue(u"text"), Utf16Bytes(std::u16string(u"Simplify3D\0", 11)));
    EXPECT_EQ(key->QueryValue(u"number")->type, RegDword);
    EXPECT_EQ(*key->ReadValue(u"number"), (Bytes{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(key->QueryValue(u"")->type, RegExpandString); // the default value
}

TEST_F(Win32Registry, ReadOnlyKeyRefusesWritesAndWritesKeepOtherValues) {
    const Bytes a = Utf16Bytes(std::u16string(u"A\0\0", 3));
    const Bytes b = Utf16Bytes(std::u16string(u"B\0\0", 3));
    {
        auto key = m_registry->CreateKey(m_path);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->WriteValue(u"profileDatabaseContents", RegMultiString, a.data(), a.size()));
        ASSERT_TRUE(key->WriteValue(u"profileDatabaseNames", RegMultiString, b.data(), b.size()));
    }
    auto readOnly = m_registry->OpenKeyReadOnly(m_path);
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(readOnly->WriteValue(u"profileDatabaseNames", RegMultiString, a.data(), a.size()));
    EXPECT_EQ(*readOnly->ReadValue(u"profileDatabaseNames"), b);

    // CreateKey opens an existing key without touching its values.
    auto again = m_registry->CreateKey(m_path);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again->ReadValue(u"profileDatabaseContents"), a);
    EXPECT_EQ(NativeRead(u"", u"profileDatabaseNames").second, b);
}

TEST_F(Win32Registry, SeveralValuesAreWrittenTogetherOrTheFirstIsPutBack) {
    const Bytes a = Utf16Bytes(std::u16string(u"A\0\0", 3));
    const Bytes b = Utf16Bytes(std::u16string(u"B\0\0", 3));
    const Bytes c = Utf16Bytes(std::u16string(u"C\0\0", 3));
    auto key = m_registry->CreateKey(m_path);
    ASSERT_TRUE(key);
    key->WriteValues({{u"profileDatabaseContents", RegMultiString, a.data(), a.size()},
                      {u"profileDatabaseNames", RegMultiString, b.data(), b.size()}});
    EXPECT_EQ(*key->ReadValue(u"profileDatabaseContents"), a);
    EXPECT_EQ(*key->ReadValue(u"profileDatabaseNames"), b);

    // A second value the registry refuses: its name is longer than a value
    // name may be.
    const std::u16string refused(20000, u'x');
    if (key->WriteValue(refused, RegMultiString, c.data(), c.size()))
        GTEST_SKIP() << "this registry takes value names of any length";
    struct Case {
        const char* what;
        std::u16string first;
        std::optional<Bytes> before;
    };
    for (const Case& t : {Case{"an existing value", u"profileDatabaseContents", a}, Case{"a new value", u"new", {}}}) {
        SCOPED_TRACE(t.what);
        try {
            key->WriteValues(
                {{t.first, RegMultiString, c.data(), c.size()}, {refused, RegMultiString, c.data(), c.size()}});
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(e.Message().find(u"\"" + t.first + u"\" put back as it was"), std::u16string::npos) << e.what();
        }
        EXPECT_EQ(key->ReadValue(t.first), t.before);
    }

    // The writers' lock: held, the writes of the same thread go on inside it.
    auto lock = m_registry->LockForWriting();
    key->WriteValues({{u"profileDatabaseNames", RegMultiString, c.data(), c.size()}});
    EXPECT_EQ(*key->ReadValue(u"profileDatabaseNames"), c);
}

} // namespace
} // namespace velmora::platform
