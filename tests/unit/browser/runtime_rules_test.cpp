// Where the runtime check looks for a fixed-version runtime and where it puts the downloaded installer.
#include "browser/runtime_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/support/test_text.h"

namespace {

TEST(RuntimePaths, TheFolderBesideTheExecutableHoldsTheFixedRuntime) {
    struct Case {
        std::wstring executable, folder;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Orvel\\orvel-quint.exe", L"C:\\Program Files\\Orvel"},
        {L"Z:\\work/app/orvel-quint.exe", L"Z:\\work/app"},  // the last separator of either kind
        {L"Z:/work\\app\\orvel-quint.exe", L"Z:/work\\app"},
        {L"\\\\server\\share\\orvel-quint.exe", L"\\\\server\\share"},
        {L"orvel-quint.exe", L"orvel-quint.exe"},  // no separator: the whole path
        {L"C:\\", L"C:"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExecutableFolderOf(c.executable), c.folder) << Narrow(c.executable);
    }
    EXPECT_EQ(FixedRuntimeFolder(L"C:\\Apps"), L"C:\\Apps\\WebView2Runtime");
    EXPECT_EQ(FixedRuntimeMarker(L"C:\\Apps"), L"C:\\Apps\\WebView2Runtime\\msedgewebview2.exe");
}

TEST(RuntimePaths, TheInstallerGoesStraightIntoTheTemporaryFolder) {
    // GetTempPathW ends its folder in a separator, so none is added.
    EXPECT_EQ(RuntimeInstallerFile(L"C:\\users\\student\\Temp\\"), L"C:\\users\\student\\Temp\\WebView2Installer.exe");
}

}  // namespace
