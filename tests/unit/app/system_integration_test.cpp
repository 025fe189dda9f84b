#include "app/system_integration.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "app/win_handles.h"

namespace {

struct RegString {
    bool found = false;
    DWORD type = 0;
    DWORD bytes = 0;
    std::wstring text;
};

RegString ReadValue(HKEY root, const std::wstring& path, const wchar_t* name) {
    RegString value;
    UniqueRegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) {
        key.Release();
        return value;
    }
    BYTE data[1024] = {};
    value.bytes = sizeof(data);
    if (RegQueryValueExW(key.Get(), name, nullptr, &value.type, data, &value.bytes) != ERROR_SUCCESS) return value;
    value.found = true;
    value.text.assign(reinterpret_cast<const wchar_t*>(data), value.bytes / sizeof(wchar_t));
    return value;
}

bool KeyExists(HKEY root, const std::wstring& path) {
    UniqueRegKey key;
    const bool exists = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
    if (!exists) key.Release();
    return exists;
}

// The stored data of a REG_SZ holds its terminating zero: (units + 1) * 2 bytes.
void ExpectRegSz(const RegString& value, const std::wstring& expected) {
    ASSERT_TRUE(value.found);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.bytes, (expected.size() + 1) * 2);
    EXPECT_EQ(value.text, expected + L'\0');
}

// Keys of the test's own under HKEY_CURRENT_USER\Software, removed again at the end.
class SchemeRegistration : public testing::Test {
protected:
    void SetUp() override {
        base_ = L"Software\\OrvelQuintUnitTest" + std::to_wstring(GetCurrentProcessId());
        RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
        CreateBase(L"", REG_OPTION_NON_VOLATILE);  // persistent, so persistent keys may go below it
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }

    UniqueRegKey OpenBase(const std::wstring& sub) { return CreateBase(sub, REG_OPTION_NON_VOLATILE); }
    // A persistent key cannot be created below a volatile one, so every RegCreateKeyExW under it fails.
    UniqueRegKey OpenRefusingBase(const std::wstring& sub) { return CreateBase(sub, REG_OPTION_VOLATILE); }

    UniqueRegKey CreateBase(const std::wstring& sub, DWORD options) {
        UniqueRegKey key;
        const std::wstring path = sub.empty() ? base_ : base_ + L"\\" + sub;
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, key.Put(),
                        nullptr);
        return key;
    }

    std::wstring base_;
};

const std::wstring kExe = L"C:\\Program Files\\Orvel Quint\\orvel-quint.exe";

}  // namespace

TEST_F(SchemeRegistration, WritesTheFourValuesUnderTheCurrentUser) {
    const std::wstring scheme = L"orvel-quint-unit-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring keyPath = L"Software\\Classes\\" + scheme;
    ASSERT_TRUE(RegisterUrlScheme(scheme, L"Kembra Desktop Player", kExe));

    ExpectRegSz(ReadValue(HKEY_CURRENT_USER, keyPath, nullptr), L"Kembra Desktop Player");
    const RegString protocol = ReadValue(HKEY_CURRENT_USER, keyPath, L"URL Protocol");
    ExpectRegSz(protocol, L"");
    EXPECT_EQ(protocol.bytes, 2u);
    ExpectRegSz(ReadValue(HKEY_CURRENT_USER, keyPath + L"\\DefaultIcon", nullptr), kExe + L",1");
    ExpectRegSz(ReadValue(HKEY_CURRENT_USER, keyPath + L"\\shell\\open\\command", nullptr),
                L"\"" + kExe + L"\" \"%1\"");

    // A second start with another path overwrites the values.
    ASSERT_TRUE(RegisterUrlScheme(scheme, L"Kembra Desktop Player", L"D:\\moved.exe"));
    ExpectRegSz(ReadValue(HKEY_CURRENT_USER, keyPath + L"\\DefaultIcon", nullptr), L"D:\\moved.exe,1");
    RegDeleteTreeW(HKEY_CURRENT_USER, keyPath.c_str());
}

TEST_F(SchemeRegistration, FallsBackForTheMainKeyOnlyAndFailsWhenNoRootOpens) {
    UniqueRegKey refusing = OpenRefusingBase(L"refusing");
    UniqueRegKey fallback = OpenBase(L"fallback");
    UniqueRegKey shell = OpenBase(L"shell");
    ASSERT_TRUE(refusing && fallback && shell);

    ASSERT_TRUE(RegisterUrlSchemeUnder(refusing.Get(), fallback.Get(), shell.Get(), L"demo", L"Desc", kExe));
    EXPECT_FALSE(KeyExists(refusing.Get(), L"Software\\Classes\\demo"));
    ExpectRegSz(ReadValue(fallback.Get(), L"Software\\Classes\\demo", nullptr), L"Desc");
    ExpectRegSz(ReadValue(fallback.Get(), L"Software\\Classes\\demo", L"URL Protocol"), L"");
    EXPECT_FALSE(KeyExists(fallback.Get(), L"Software\\Classes\\demo\\DefaultIcon"));
    ExpectRegSz(ReadValue(shell.Get(), L"Software\\Classes\\demo\\DefaultIcon", nullptr), kExe + L",1");
    ExpectRegSz(ReadValue(shell.Get(), L"Software\\Classes\\demo\\shell\\open\\command", nullptr),
                BuildOpenCommand(kExe));

    // The icon and command keys failing do not change the result.
    UniqueRegKey refusingShell = OpenRefusingBase(L"refusing-shell");
    EXPECT_TRUE(RegisterUrlSchemeUnder(fallback.Get(), fallback.Get(), refusingShell.Get(), L"demo2", L"D", kExe));
    EXPECT_FALSE(KeyExists(refusingShell.Get(), L"Software\\Classes\\demo2"));

    EXPECT_FALSE(RegisterUrlSchemeUnder(refusing.Get(), refusing.Get(), shell.Get(), L"demo3", L"D", kExe));
    EXPECT_FALSE(KeyExists(shell.Get(), L"Software\\Classes\\demo3"));
}

TEST(OpenCommand, HandsTheShellsLinkOverAsTheFirstArgument) {
    std::wstring command = BuildOpenCommand(kExe);
    EXPECT_EQ(command, L"\"C:\\Program Files\\Orvel Quint\\orvel-quint.exe\" \"%1\"");
    const std::wstring link = L"orvel-quint://abc:def:ghi/";
    command.replace(command.find(L"%1"), 2, link);
    int count = 0;
    UniqueLocalMemory argv(CommandLineToArgvW(command.c_str(), &count));
    ASSERT_EQ(count, 2);
    auto* args = static_cast<LPWSTR*>(argv.Get());
    EXPECT_EQ(std::wstring(args[0]), kExe);
    EXPECT_EQ(std::wstring(args[1]), link);
}

TEST(WindowsVersion, MapsTheVersionRecord) {
    const struct {
        std::uint32_t major, minor, build;
        int expected;
    } cases[] = {
        {10, 0, 22000, 11}, {10, 0, 26100, 11}, {10, 0, 21999, 10}, {10, 0, 19045, 10}, {11, 0, 0, 10},
        {6, 0, 6002, 7},    {6, 1, 7601, 7},    {6, 2, 9200, 8},    {6, 3, 9600, 8},    {5, 1, 2600, -1},
        {0, 0, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << "." << c.build);
        EXPECT_EQ(MapWindowsVersion(c.major, c.minor, c.build), c.expected);
    }
}

TEST(WindowsVersion, ReadsTheRunningSystemThroughTheEditionsRoutine) {
    // The test's own reading, through the documented call, to compare with.
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    using Routine = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    const auto routine = reinterpret_cast<Routine>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(routine, nullptr);
    routine(&info);
    EXPECT_EQ(sizeof(info), 284u);
    const int expected = MapWindowsVersion(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    EXPECT_NE(expected, -1);
    EXPECT_EQ(GetWindowsVersionNumber(), expected);
}

TEST(ExecutablePath, IsTheFullPathOfTheRunningProgram) {
    const std::wstring path = GetExecutablePath();
    ASSERT_GT(path.size(), 3u);
    EXPECT_EQ(path[1], L':');
    EXPECT_EQ(path.substr(path.size() - 12), L"unit_app.exe");
    EXPECT_EQ(GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES, true);
}
