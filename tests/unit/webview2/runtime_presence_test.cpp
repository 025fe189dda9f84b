// Which runtime the stand-in reports: a fixed-version folder, the installed runtime of its registry record, and the
// variable that overrides the folder.

#include <filesystem>
#include <fstream>

#include "standin_fixture.h"
#include "webview2/standin/webview2_standin.h"

namespace standin_test {
namespace {

// TakeText returns empty text for a null pointer and for an empty string alike, so raw is kept to
// tell the two apart. Once QueryVersion has returned, it may be compared with null but not read.
struct VersionQuery {
    HRESULT hr;
    LPWSTR raw;  // as returned, before it is freed
    std::wstring version;
};

VersionQuery QueryVersion(const wchar_t* folder) {
    LPWSTR version = reinterpret_cast<LPWSTR>(1);  // must be overwritten, with null on failure
    const HRESULT hr = GetAvailableCoreWebView2BrowserVersionString(folder, &version);
    VersionQuery query{hr, version, {}};
    query.version = TakeText(version);
    return query;
}

using RuntimePresence = StandInTest;

TEST_F(RuntimePresence, InstalledRuntimeIsTheRegistryRecord) {
    // Null and an empty folder must both select the installed runtime. The cast gives the list a
    // single element type, which nullptr beside a string literal would not.
    for (const wchar_t* folder : {static_cast<const wchar_t*>(nullptr), L""}) {
        const VersionQuery installed = QueryVersion(folder);
        EXPECT_EQ(installed.hr, S_OK);
        EXPECT_EQ(installed.version, kInstalledVersion);
    }

    // SetUp has already recorded kInstalledVersion. Recording a different version shows that the
    // answer follows the current record and is not remembered from the queries above.
    ASSERT_TRUE(webview2_standin::InstallRuntime(L"121.0.1.7", L""));
    EXPECT_EQ(QueryVersion(nullptr).version, L"121.0.1.7");

    ASSERT_TRUE(webview2_standin::RemoveRuntime());
    const VersionQuery removed = QueryVersion(nullptr);
    EXPECT_EQ(removed.hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(removed.raw, nullptr);
    EXPECT_TRUE(webview2_standin::RemoveRuntime()) << "removing an absent runtime is not an error";
}

TEST_F(RuntimePresence, FixedFolderNeedsTheExecutableAndTheVersionRecord) {
    namespace fs = std::filesystem;
    const std::wstring recordOnly = folder_ + L"\\RecordOnly";
    fs::create_directory(recordOnly);
    std::ofstream(fs::path(recordOnly + L"\\" + webview2_standin::kVersionRecord)) << "130.0.1.1\n";

    // A directory that bears the executable's name must not pass for the executable, even with a
    // good version record beside it.
    const std::wstring executableIsFolder = folder_ + L"\\ExecutableIsFolder";
    fs::create_directories(executableIsFolder + L"\\" + webview2_standin::kBrowserExecutable);
    std::ofstream(fs::path(executableIsFolder + L"\\" + webview2_standin::kVersionRecord)) << "130.0.1.2\n";

    const std::wstring noRecord = folder_ + L"\\NoRecord";
    ASSERT_TRUE(webview2_standin::WriteFixedRuntime(noRecord, L"", BrowserExecutable()));

    const std::wstring blankRecord = folder_ + L"\\BlankRecord";
    ASSERT_TRUE(webview2_standin::WriteFixedRuntime(blankRecord, L"", BrowserExecutable()));
    std::ofstream(fs::path(blankRecord + L"\\" + webview2_standin::kVersionRecord)) << "  \r\n130.0.9.9\n";

    const std::wstring valid = folder_ + L"\\Valid";
    ASSERT_TRUE(webview2_standin::WriteFixedRuntime(valid, L"130.0.2849.5", BrowserExecutable()));

    // The failing folders share one error code, whichever piece is missing. The last case repeats
    // the valid folder with a trailing backslash, which must not change the answer.
    const struct {
        std::wstring folder;
        HRESULT hr;
        const wchar_t* version;
    } cases[] = {
        {folder_ + L"\\Missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},
        {recordOnly, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},
        {executableIsFolder, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},
        {noRecord, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},
        {blankRecord, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},  // only the first line counts
        {valid, S_OK, L"130.0.2849.5"},
        {valid + L"\\", S_OK, L"130.0.2849.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.folder));
        const VersionQuery query = QueryVersion(c.folder.c_str());
        EXPECT_EQ(query.hr, c.hr);
        EXPECT_EQ(query.version, c.version);
        if (FAILED(c.hr)) {
            EXPECT_EQ(query.raw, nullptr);
        }
    }
}

TEST_F(RuntimePresence, BrowserFolderVariableOverridesTheArgument) {
    const std::wstring fixed = folder_ + L"\\Fixed";
    ASSERT_TRUE(webview2_standin::WriteFixedRuntime(fixed, L"131.0.0.3", BrowserExecutable()));
    // This applies to the whole process and also steers OpenBrowser below, which passes no folder.
    // TearDown clears it again.
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fixed.c_str());
    EXPECT_EQ(QueryVersion(nullptr).version, L"131.0.0.3");
    // The missing folder would fail with ERROR_FILE_NOT_FOUND on its own, so getting a version
    // shows that the variable wins over an explicit argument and not just over null.
    EXPECT_EQ(QueryVersion((folder_ + L"\\Missing").c_str()).version, L"131.0.0.3");

    // The environment's browser is the fixed copy's.
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    const auto created = TraceOf("environmentCreated");
    // Asserted rather than expected, because the next lines index the first event.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["browserFolder"], Utf8(fixed));
    EXPECT_EQ(created[0]["version"], "131.0.0.3");

    UINT32 processId = 0;
    ASSERT_EQ(browser.webview->get_BrowserProcessId(&processId), S_OK);
    // The trace tells only what was reported. Asking Windows for the image path of the running
    // process shows which copy of the executable was really started.
    UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    ASSERT_TRUE(process);
    wchar_t image[MAX_PATH] = {};
    // On input this is the buffer's capacity in characters; the call replaces it with the length
    // of the path.
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(process.Get(), 0, image, &size));
    EXPECT_EQ(std::filesystem::path(image).parent_path(), std::filesystem::path(fixed));
    browser.controller->Close();
}

TEST_F(RuntimePresence, CreationWithoutAnyRuntimeFailsInTheCall) {
    ASSERT_TRUE(webview2_standin::RemoveRuntime());
    ComPtr<ICoreWebView2Environment> environment;
    HRESULT completed = S_OK;
    bool ran = false;
    EXPECT_EQ(CreateEnvironment(environment, completed, ran), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The call has already reported the failure. Pumping for 200 ms shows that the handler is not
    // run for it a second time.
    PumpFor(200);
    EXPECT_FALSE(ran);
}

TEST_F(RuntimePresence, InstalledRuntimeWithoutItsExecutableFailsTheCompletion) {
    // The record is there, so the call itself succeeds, and the missing executable comes to light
    // only in the completion. Together with the previous test this shows that callers must handle
    // the same error code in both places.
    ASSERT_TRUE(webview2_standin::InstallRuntime(kInstalledVersion, folder_ + L"\\Nowhere"));
    ComPtr<ICoreWebView2Environment> environment;
    HRESULT completed = S_OK;
    bool ran = false;
    ASSERT_EQ(CreateEnvironment(environment, completed, ran), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return ran; }));
    EXPECT_EQ(completed, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(environment);
}

}  // namespace
}  // namespace standin_test
