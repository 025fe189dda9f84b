// Initialize over the stand-in runtime: runtime choice, folders, variables, options, every stage and its texts.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/scrambled_text.h"
#include "browser/webview_rules.h"
#include "browser/window_procs.h"
#include "edition_settings.h"
#include "host_fixture.h"
#include "webview2/standin/webview2_standin.h"

namespace host_test {
namespace {

using nlohmann::json;

// The API returns 0 for an unset variable and also for an empty one, so both read as "<unset>".
// The value must fit the buffer with its terminator, because the returned length is used as the
// length of the text.
std::wstring Variable(const wchar_t* name) {
    wchar_t value[4096] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    return length == 0 ? std::wstring(L"<unset>") : std::wstring(value, length);
}

// INVALID_FILE_ATTRIBUTES has all bits set, so testing the directory bit alone would report a path
// that does not exist as a folder.
bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// True for files and folders alike.
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Built with the program's own functions. Tests that compare with it check that the two parts are
// joined by one blank and handed on, not what the arguments say.
std::wstring ExpectedArguments() {
    return RevealWide(edition::kBrowserArgumentsHead) + L" " + WebView::BuildBrowserArguments();
}

using HostCreation = HostTest;

// Each row has one bad argument and otherwise good ones, so each check must refuse by itself. A
// refusal still reports through onInitialized exactly once, with the same code as lastError;
// 0x80070057 is E_INVALIDARG.
TEST_F(HostCreation, RefusesAParentThatIsNoWindowOrAnEmptyFolderAndTouchesNothing) {
    // A marker value: if it is still there at the end, no refused call has written the variable.
    SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", L"untouched");
    struct Case {
        HWND parent;
        std::wstring folder;
    };
    // A handle that is not null but is meant to name no window, so a plain null check would let it
    // through.
    const HWND notAWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FFF0001));
    const Case cases[] = {{notAWindow, userData_}, {nullptr, userData_}, {parent_, L""}};
    for (const Case& c : cases) {
        WebView::WebViewHost host;
        std::vector<std::pair<bool, HRESULT>> calls;
        host.onInitialized = [&](bool success, HRESULT hr) { calls.emplace_back(success, hr); };
        EXPECT_FALSE(host.Initialize(c.parent, c.folder, 1));
        EXPECT_EQ(static_cast<unsigned long>(host.lastError), 0x80070057ul);
        EXPECT_EQ(host.statusText, L"Invalid parent window or user-data folder.");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].first);
        EXPECT_EQ(static_cast<unsigned long>(calls[0].second), 0x80070057ul);
        // Neither flag may change, as a refusal comes before any start and leaves nothing to tear
        // down.
        EXPECT_FALSE(host.initializing);
        EXPECT_FALSE(host.closed);
    }
    // This is the folder name a successful call derives from userData_ for the installed runtime.
    // Its absence shows that the arguments are checked before any folder is created.
    EXPECT_FALSE(Exists(userData_ + L"_Evergreen_Env6"));
    EXPECT_EQ(Variable(L"WEBVIEW2_USER_DATA_FOLDER"), L"untouched");
    EXPECT_TRUE(TraceOf("createEnvironment").empty());
}

// To the caller Initialize is synchronous: when it returns, environment, controller and webview
// are all set and the callback has already run. The folder and the browser arguments are passed on
// twice, through environment variables and through the creation call, and both must agree.
TEST_F(HostCreation, InstalledRuntimeGivesAReadyBrowserBeforeInitializeReturns) {
    WebView::WebViewHost& host = ReadyHost();
    const std::wstring folder = userData_ + L"_Evergreen_Env6";

    EXPECT_EQ(host.lastError, S_OK);
    EXPECT_EQ(host.statusText, std::wstring(L"WebView2 initialized with Evergreen ") + kInstalledVersion +
                                   L"; userData=" + folder);
    // ASSERT, because the lines below index the first element and would read past the end of an
    // empty list.
    ASSERT_EQ(initializedCalls_.size(), 1u);
    EXPECT_TRUE(initializedCalls_[0].success);
    EXPECT_EQ(initializedCalls_[0].hr, S_OK);
    EXPECT_TRUE(initializedCalls_[0].webviewSet) << "the owner's work after initialisation runs inside the call";
    EXPECT_TRUE(host.environment && host.controller && host.webview);
    EXPECT_FALSE(host.initializing);
    EXPECT_FALSE(host.closed);
    EXPECT_TRUE(host.exitHandlerRegistered);
    EXPECT_EQ(host.parentWindow, parent_);

    // The folder exists and the write test left nothing behind.
    EXPECT_TRUE(IsDirectory(folder));
    EXPECT_FALSE(Exists(folder + L"\\.kembra_write_test"));

    EXPECT_EQ(Variable(L"WEBVIEW2_USER_DATA_FOLDER"), folder);
    EXPECT_EQ(Variable(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), ExpectedArguments());
    EXPECT_EQ(Variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), L"<unset>");

    const auto created = TraceOf("createEnvironment");
    ASSERT_EQ(created.size(), 1u);
    // A null folder is how WebView2 is asked for the installed runtime instead of a particular
    // copy.
    EXPECT_TRUE(created[0]["browserExecutableFolder"].is_null());
    EXPECT_EQ(created[0]["userDataFolder"], Utf8(folder));
    EXPECT_EQ(created[0]["options"]["additionalBrowserArguments"], Utf8(ExpectedArguments()));
    EXPECT_EQ(created[0]["options"]["exclusiveUserDataFolderAccess"], true);
    EXPECT_EQ(created[0]["options"]["targetCompatibleBrowserVersion"], "149.0.4022.49");
    EXPECT_EQ(created[0]["options"]["language"], "");
    EXPECT_EQ(created[0]["options"]["allowSingleSignOnUsingOSPrimaryAccount"], false);

    // Controller set-up: opaque dark background, no external drop, the parent's client area.
    json background, drop;
    // The settings are traced one line each. The scan keeps the last value of each name, so what
    // counts is the state the set-up ends in.
    for (const json& line : TraceOf("setting")) {
        if (line["name"] == "DefaultBackgroundColor") background = line["value"];
        if (line["name"] == "AllowExternalDrop") drop = line["value"];
    }
    EXPECT_EQ(background, json({{"a", 255}, {"r", 18}, {"g", 18}, {"b", 18}}));
    EXPECT_EQ(drop, false);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height that the
    // first traced bounds must show.
    RECT client{};
    GetClientRect(parent_, &client);
    const auto bounds = TraceOf("bounds");
    ASSERT_FALSE(bounds.empty());
    EXPECT_EQ(bounds[0], json({{"event", "bounds"}, {"left", 0}, {"top", 0}, {"right", client.right},
                               {"bottom", client.bottom}}));
}

// Initialize must accept a folder that is already there and leave its contents alone.
TEST_F(HostCreation, AnExistingFolderIsReused) {
    const std::wstring folder = userData_ + L"_Evergreen_Env6";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the host starts.
    std::ofstream(std::filesystem::path(folder + L"\\keep.txt")) << "x";
    ReadyHost();
    EXPECT_TRUE(Exists(folder + L"\\keep.txt"));
}

// An installed runtime is available as well, so the fixed copy has to win the choice, not merely
// fill a gap.
TEST_F(HostCreation, AValidFixedCopyBesideTheExecutableIsPreferred) {
    const std::wstring runtime = ExecutableFolder() + L"\\WebView2Runtime";
    ASSERT_TRUE(webview2_standin::WriteFixedRuntime(runtime, L"130.0.2849.5", BrowserExecutable()));
    WebView::WebViewHost& host = ReadyHost();

    // The name carries the kind of runtime, so a fixed copy and the installed runtime never share
    // browser data.
    const std::wstring folder = userData_ + L"_Fixed_Env6";
    EXPECT_EQ(host.statusText, L"WebView2 initialized with Fixed 130.0.2849.5; userData=" + folder);
    EXPECT_EQ(Variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), runtime);
    const auto created = TraceOf("createEnvironment");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["browserExecutableFolder"], Utf8(runtime));
    EXPECT_EQ(created[0]["userDataFolder"], Utf8(folder));
    // The version is the one traced when the environment was created, which shows that the fixed
    // copy was really used and not just named in the status text.
    const auto environments = TraceOf("environmentCreated");
    ASSERT_EQ(environments.size(), 1u);
    EXPECT_EQ(environments[0]["version"], "130.0.2849.5");
}

// The cases go from no folder at all to a folder bearing the browser's file name. A check that
// only asks whether the path exists would accept the last one.
TEST_F(HostCreation, AnIncompleteFixedCopyFallsBackToTheInstalledRuntime) {
    const std::wstring runtime = ExecutableFolder() + L"\\WebView2Runtime";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"no folder", [] {}},
        {"folder without the browser", [&] { CreateDirectoryW(runtime.c_str(), nullptr); }},
        {"browser without a version record",
         [&] { ASSERT_TRUE(webview2_standin::WriteFixedRuntime(runtime, L"", BrowserExecutable())); }},
        {"the browser's name is a folder",
         [&] {
             CreateDirectoryW(runtime.c_str(), nullptr);
             CreateDirectoryW((runtime + L"\\msedgewebview2.exe").c_str(), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // Clears what the previous case built, so each case starts from nothing. This overload
        // reports errors through its argument instead of throwing.
        std::filesystem::remove_all(runtime, ignored);
        // An ASSERT inside one of these functions leaves only that function, not the test.
        c.make();
        WebView::WebViewHost host;
        ASSERT_TRUE(host.Initialize(parent_, userData_, 1)) << Utf8(host.statusText);
        EXPECT_EQ(host.statusText, std::wstring(L"WebView2 initialized with Evergreen ") + kInstalledVersion +
                                       L"; userData=" + userData_ + L"_Evergreen_Env6");
        // All cases use the same user-data folder, which is opened for exclusive access. The
        // browser therefore gets up to five seconds to exit before the next case starts.
        host.CloseAndWaitForBrowserExit(5000);
    }
}

// With no runtime found the attempt still goes ahead as Evergreen, and the error comes from the
// creation call itself: 0x80070002, file not found. The status text then has no version after
// "Evergreen", unlike the other failure texts.
TEST_F(HostCreation, NoRuntimeAtAllFailsInTheEnvironmentCallWithoutAVersion) {
    webview2_standin::RemoveRuntime();
    EXPECT_FALSE(InitializeHost());
    const std::wstring base = userData_ + L"_Evergreen_Env6";
    EXPECT_EQ(static_cast<unsigned long>(host_->lastError), 0x80070002ul);
    EXPECT_EQ(host_->statusText,
              L"WebView2 initialization failed. First=0x80070002 at CreateEnvironmentCall; last=0x80070002 at "
              L"CreateEnvironmentCall; runtime=Evergreen; lastUserData=" + base);
    ASSERT_EQ(initializedCalls_.size(), 1u);
    EXPECT_FALSE(initializedCalls_[0].success);
    EXPECT_EQ(static_cast<unsigned long>(initializedCalls_[0].hr), 0x80070002ul);
}

// One row: the stage name expected in the status text, the behaviour set for the test runtime, and
// the code the host must report.
struct StageCase {
    const char* stage;
    json scenario;
    HRESULT hr;
};

// Creation passes through calls and callbacks in a fixed order, and each can fail in its own way.
// A step that reports success but hands over a null object counts as a failure too and is reported
// as E_FAIL.
TEST_F(HostCreation, EveryCreationStageReportsItsNameAndHResult) {
    const HRESULT kDenied = static_cast<HRESULT>(0x80070005);
    const HRESULT kNoMemory = static_cast<HRESULT>(0x8007000E);
    const HRESULT kInvalid = static_cast<HRESULT>(0x80070057);
    // The last rows concern the request filter, which has a newer and an older call. Without
    // ICoreWebView2_22 the older call's error is reported directly. With it, the newer call fails
    // twice, with 0x80070057 and 0x8007000E, the older one is then tried, and its 0x80070005 is
    // the code reported.
    const std::vector<StageCase> cases = {
        {"CreateEnvironmentCall", {{"failures", {{"CreateCoreWebView2EnvironmentWithOptions", "0x80070005"}}}},
         kDenied},
        {"CreateEnvironmentCallback", {{"failures", {{"CreateCoreWebView2EnvironmentCompleted", "0x8007000E"}}}},
         kNoMemory},
        {"CreateEnvironmentCallback", {{"nullResults", {"CreateCoreWebView2EnvironmentCompleted"}}}, E_FAIL},
        {"CreateControllerCall", {{"failures", {{"CreateCoreWebView2Controller", "0x80070057"}}}}, kInvalid},
        {"CreateControllerCallback", {{"failures", {{"CreateCoreWebView2ControllerCompleted", "0x80070005"}}}},
         kDenied},
        {"CreateControllerCallback", {{"nullResults", {"CreateCoreWebView2ControllerCompleted"}}}, E_FAIL},
        {"GetCoreWebView2", {{"failures", {{"get_CoreWebView2", "0x8007000E"}}}}, kNoMemory},
        {"GetCoreWebView2", {{"nullResults", {"get_CoreWebView2"}}}, E_FAIL},
        {"RegisterWebResourceRequested",
         {{"failures", {{"AddWebResourceRequestedFilter", "0x80070057"}}}, {"absent", {"ICoreWebView2_22"}}},
         kInvalid},
        {"RegisterWebResourceRequested",
         {{"failures",
           {{"AddWebResourceRequestedFilter", "0x80070005"},
            {"AddWebResourceRequestedFilterWithRequestSourceKinds", {"0x80070057", "0x8007000E"}}}}},
         kDenied},
        {"RegisterWebResourceRequested", {{"failures", {{"add_WebResourceRequested", "0x8007000E"}}}}, kNoMemory},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " " + c.scenario.dump());
        // Each case's text differs, so the stand-in counts its calls afresh.
        UseScenario(c.scenario);
        WebView::WebViewHost host;
        std::vector<std::pair<bool, HRESULT>> calls;
        host.onInitialized = [&](bool success, HRESULT hr) { calls.emplace_back(success, hr); };
        EXPECT_FALSE(host.Initialize(parent_, userData_, 1));
        const std::wstring stage = Wide(c.stage);
        const std::wstring hr = WebView::FormatHResult(c.hr);
        EXPECT_EQ(host.lastError, c.hr);
        // Only one attempt is allowed, so the first and the last failure are the same and the text
        // names it twice.
        EXPECT_EQ(host.statusText, L"WebView2 initialization failed. First=" + hr + L" at " + stage + L"; last=" + hr +
                                       L" at " + stage + L"; runtime=Evergreen " + kInstalledVersion +
                                       L"; lastUserData=" + userData_ + L"_Evergreen_Env6");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].first);
        EXPECT_EQ(calls[0].second, c.hr);
        // The failed attempt was torn down: nothing is held, and a controller that was handed out is closed.
        EXPECT_TRUE(host.closed);
        EXPECT_FALSE(host.environment || host.controller || host.webview);
    }
    size_t handedOut = 0;
    // Adding the comparison counts the lines that carry a controller. The trace covers all cases
    // of the loop: a controller exists in the two GetCoreWebView2 rows and the three
    // RegisterWebResourceRequested rows, which makes five.
    for (const json& line : TraceOf("controllerCreated")) handedOut += line["controller"] == true;
    EXPECT_EQ(handedOut, 5u);
    EXPECT_EQ(TraceOf("close").size(), handedOut) << "every controller that was handed out was closed";
}

// The folder is created and tested for writing before the variables are set or the environment is
// requested. A failure there must leave both untouched.
TEST_F(HostCreation, FolderFailuresStopBeforeTheEnvironment) {
    struct Case {
        const char* stage;
        std::wstring userData;
        std::function<void()> prepare;
        HRESULT hr;
    };
    // CreateDirectoryW makes only the last level of a path, so an absent parent gives
    // ERROR_PATH_NOT_FOUND. The check after the loop makes sure that the parent was not created on
    // the way.
    const std::wstring missingParent = folder_ + L"\\no-such-folder\\WebView2Data";
    const Case cases[] = {
        {"CreateUserDataFolder", missingParent, [] {}, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        // The test file's name taken by a folder: the write test cannot create it.
        {"UserDataFolderWriteTest", userData_,
         [&] {
             const std::wstring folder = userData_ + L"_Evergreen_Env6";
             CreateDirectoryW(folder.c_str(), nullptr);
             CreateDirectoryW((folder + L"\\.kembra_write_test").c_str(), nullptr);
         },
         HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        // Set again for each case, so that every check of the variable stands on its own.
        SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", L"untouched");
        c.prepare();
        WebView::WebViewHost host;
        EXPECT_FALSE(host.Initialize(parent_, c.userData, 1));
        const std::wstring hr = WebView::FormatHResult(c.hr);
        const std::wstring stage = Wide(c.stage);
        EXPECT_EQ(host.lastError, c.hr);
        EXPECT_EQ(host.statusText, L"WebView2 initialization failed. First=" + hr + L" at " + stage + L"; last=" + hr +
                                       L" at " + stage + L"; runtime=Evergreen " + kInstalledVersion +
                                       L"; lastUserData=" + c.userData + L"_Evergreen_Env6");
        EXPECT_FALSE(host.closed) << "nothing existed to close";
        EXPECT_EQ(Variable(L"WEBVIEW2_USER_DATA_FOLDER"), L"untouched");
    }
    EXPECT_FALSE(Exists(folder_ + L"\\no-such-folder"));
    EXPECT_TRUE(TraceOf("createEnvironment").empty());
}

// Zero and a negative count still make one attempt each, so the two calls leave two environment
// requests in the trace.
TEST_F(HostCreation, AttemptsBelowOneMeanOne) {
    // A single code makes every call fail, whereas a list is used up call by call. The failure has
    // to persist here, or the second host would succeed.
    UseScenario({{"failures", {{"CreateCoreWebView2Controller", "0x80004005"}}}});
    for (int attempts : {0, -4}) {
        WebView::WebViewHost host;
        EXPECT_FALSE(host.Initialize(parent_, userData_, attempts));
    }
    EXPECT_EQ(TraceOf("createEnvironment").size(), 2u);
}

// The first attempt uses the plain folder, and each later one gets a fresh recovery folder. The
// text names the first and the last failure and leaves out the one between, while lastError keeps
// the first.
TEST_F(HostCreation, EachFurtherAttemptUsesARecoveryFolderAndTheTextNamesFirstAndLast) {
    // The environment call fails once and then works twice, so the controller call is first
    // reached in the second attempt. That attempt takes 0x80070057 and the third takes 0x8007000E,
    // which becomes the last failure.
    UseScenario({{"failures",
                  {{"CreateCoreWebView2EnvironmentWithOptions", {"0x80070005", 0, 0}},
                   {"CreateCoreWebView2Controller", {"0x80070057", "0x8007000E"}}}}});
    EXPECT_FALSE(InitializeHost(3));

    const std::wstring base = userData_ + L"_Evergreen_Env6";
    const auto created = TraceOf("createEnvironment");
    ASSERT_EQ(created.size(), 3u);
    const std::wstring second = Wide(created[1]["userDataFolder"].get<std::string>());
    const std::wstring third = Wide(created[2]["userDataFolder"].get<std::string>());
    EXPECT_EQ(created[0]["userDataFolder"], Utf8(base));

    // base + "_Recovery_" + pid + "_" + tick + "_" + n, with one tag for the whole call.
    const std::wstring prefix = base + L"_Recovery_" + std::to_wstring(GetCurrentProcessId()) + L"_";
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    ASSERT_EQ(second.rfind(prefix, 0), 0u) << Utf8(second);
    // Cuts out the tick between the prefix and the two characters "_1". If "12345_1" follows the
    // prefix, 7 - 2 leaves the five digits.
    const std::wstring tag = second.substr(prefix.size(), second.size() - prefix.size() - 2);
    EXPECT_FALSE(tag.empty());
    EXPECT_EQ(tag.find_first_not_of(L"0123456789"), std::wstring::npos);
    EXPECT_EQ(second, prefix + tag + L"_1");
    // The same tag in both names shows that the tick is read once per call. Only the final number
    // tells the attempts apart.
    EXPECT_EQ(third, prefix + tag + L"_2");
    EXPECT_TRUE(IsDirectory(second) && IsDirectory(third));

    EXPECT_EQ(static_cast<unsigned long>(host_->lastError), 0x80070005ul);
    EXPECT_EQ(host_->statusText,
              L"WebView2 initialization failed. First=0x80070005 at CreateEnvironmentCall; last=0x8007000E at "
              L"CreateControllerCall; runtime=Evergreen " + std::wstring(kInstalledVersion) + L"; lastUserData=" +
                  third);
    ASSERT_EQ(initializedCalls_.size(), 1u) << "one report for the whole call";
    // No browser of the two environments outlives the call's teardowns.
    const auto environments = TraceOf("environmentCreated");
    // Two, not three, because the first attempt failed before it had an environment.
    ASSERT_EQ(environments.size(), 2u);
    for (const json& environment : environments) {
        const DWORD id = environment["browserProcessId"];
        // If the process can no longer be opened, it is taken to have ended. Otherwise its handle
        // becomes signalled when it exits, and waiting on it needs the SYNCHRONIZE right.
        UniqueKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
        // A timeout of zero only polls, so messages go on being dispatched between the checks
        // while the browser shuts down.
        const auto ended = [&] { return WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0; };
        EXPECT_TRUE(!process || PumpUntil(ended, 5000));
    }
}

// The list holds one failure, so the second attempt goes through. Nothing of the first may remain:
// lastError is S_OK, and the text names the recovery folder in use.
TEST_F(HostCreation, ALaterAttemptCanSucceed) {
    UseScenario({{"failures", {{"CreateCoreWebView2ControllerCompleted", {"0x80004005"}}}}});
    ASSERT_TRUE(InitializeHost(2)) << Utf8(host_->statusText);
    const auto created = TraceOf("createEnvironment");
    ASSERT_EQ(created.size(), 2u);
    const std::wstring second = Wide(created[1]["userDataFolder"].get<std::string>());
    EXPECT_NE(second.find(L"_Recovery_"), std::wstring::npos);
    EXPECT_EQ(host_->statusText,
              std::wstring(L"WebView2 initialized with Evergreen ") + kInstalledVersion + L"; userData=" + second);
    EXPECT_EQ(host_->lastError, S_OK);
    // Tearing down a failed attempt sets this flag, so a later attempt has to clear it before it
    // can count as open.
    EXPECT_FALSE(host_->closed) << "re-armed for the attempt that succeeded";
    EXPECT_TRUE(host_->webview);
}

// The pump inside Initialize takes WM_QUIT off the queue. It must post it again with the same exit
// code, or the application's own message loop would never learn that it should end. The code
// 0x80004004 is E_ABORT.
TEST_F(HostCreation, TheQuitMessageDuringThePumpEndsTheAttemptAndIsPostedAgain) {
    HeldRuntimeMessage held;
    // Runs when the pump dispatches the test message, that is, in the middle of Initialize.
    onTestMessage_ = [&] {
        // The runtime has not answered yet when the quit arrives.
        ASSERT_TRUE(held.Take());
        PostQuitMessage(7);
    };
    // Posted beforehand, so it is already waiting in the queue when the pump starts.
    PostMessageW(parent_, kTestMessage, 0, 0);
    EXPECT_FALSE(InitializeHost());
    EXPECT_EQ(static_cast<unsigned long>(host_->lastError), 0x80004004ul);
    EXPECT_EQ(host_->statusText,
              L"WebView2 initialization failed. First=0x80004004 at ApplicationQuitDuringInitialization; "
              L"last=0x80004004 at ApplicationQuitDuringInitialization; runtime=Evergreen " +
                  std::wstring(kInstalledVersion) + L"; lastUserData=" + userData_ + L"_Evergreen_Env6");

    MSG quit{};
    // Also removes the message, so that it cannot end a message loop of a later test.
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 7u);

    // The runtime's late answer finds its attempt over and leaves the host alone.
    held.Deliver();
    // Gives the late callback time to be dispatched before the host is checked for objects it must
    // not have taken over.
    PumpFor(300);
    EXPECT_FALSE(host_->environment || host_->controller || host_->webview);
}

// When the runtime answers during the creation call itself, there is nothing to wait for. Pumping
// anyway would run unrelated window code inside Initialize.
TEST_F(HostCreation, CompletionInsideTheCallSkipsThePump) {
    UseScenario({{"completeInsideCall", true}});
    bool dispatched = false;
    onTestMessage_ = [&] { dispatched = true; };
    PostMessageW(parent_, kTestMessage, 0, 0);
    ReadyHost();
    EXPECT_FALSE(dispatched) << "no message of the thread was dispatched inside Initialize";
    MSG pending{};
    // The message must still be queued. Together with the flag this shows that it was neither
    // dispatched nor removed.
    EXPECT_TRUE(PeekMessageW(&pending, parent_, kTestMessage, kTestMessage, PM_NOREMOVE));
}

// The window is destroyed from a message handler while Initialize is still on the stack. Freeing
// the host at that moment would let Initialize return into a deleted object, so the teardown has
// to leave it for later.
TEST_F(HostCreation, ClosingTheWindowWhileThePumpRunsLeavesTheHostToALaterTeardown) {
    // The program's own window procedure is used, so that WM_DESTROY runs the real teardown on the
    // globals set below.
    windowProc_ = PlayerWindowProc;
    MainWindow = parent_;
    PlayerHost = new WebView::WebViewHost();
    // A second pointer, so that the host can be used and compared whatever the teardown does to
    // PlayerHost.
    WebView::WebViewHost* host = PlayerHost;
    HeldRuntimeMessage held;
    onTestMessage_ = [&] {
        ASSERT_TRUE(held.Take());
        DestroyWindow(parent_);
    };
    PostMessageW(parent_, kTestMessage, 0, 0);

    EXPECT_FALSE(host->Initialize(parent_, userData_, 1));
    EXPECT_EQ(static_cast<unsigned long>(host->lastError), 0x80004004ul);
    EXPECT_EQ(PlayerHost, host) << "the host survived the teardown of WM_DESTROY";
    EXPECT_EQ(MainWindow.load(), nullptr);
    MSG quit{};
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 0u);

    held.Deliver();
    // Initialize has returned by now, so the same teardown may take the host, and PlayerHost
    // becomes null.
    DestroyWebViews();
    EXPECT_EQ(PlayerHost, nullptr);
}

// The callback runs inside Initialize, so a teardown requested there meets a host that is still in
// use. It must skip that host entirely, neither closing it nor clearing PlayerHost.
TEST_F(HostCreation, ATeardownFromInsideOnInitializedLeavesTheInitialisingHost) {
    PlayerHost = new WebView::WebViewHost();
    WebView::WebViewHost* host = PlayerHost;
    bool stayed = false;
    // A failed ASSERT leaves only this function. The flag then keeps its false value, and the
    // check after Initialize fails as well.
    host->onInitialized = [&](bool success, HRESULT) {
        ASSERT_TRUE(success);
        DestroyWebViews();
        // Recorded at once, because the state right after the teardown, still inside the callback,
        // is what matters.
        stayed = PlayerHost == host && host->webview && !host->closed;
    };
    ASSERT_TRUE(host->Initialize(parent_, userData_, 1));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(PlayerHost, host);
    EXPECT_TRUE(TraceOf("close").empty());

    // The skipped teardown is not made up for automatically. It has to be called again after
    // Initialize has returned, and it then closes the controller exactly once.
    DestroyWebViews();
    EXPECT_EQ(PlayerHost, nullptr);
    EXPECT_EQ(TraceOf("close").size(), 1u);
}

}  // namespace
}  // namespace host_test
