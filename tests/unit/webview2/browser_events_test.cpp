// What the browser does and what the trace shows: creation inputs, settings, scripts, filters, navigations, the
// page's scripted behaviour (messages, resource requests, permissions, new windows) and printing.

#include <filesystem>

#include "standin_fixture.h"

namespace standin_test {
namespace {

using nlohmann::json;

// NavigateToString(L"<p>page</p>") as the runtime names it.
constexpr char kStringPage[] = "data:text/html;charset=utf-8;base64,PHA+cGFnZTwvcD4=";

class BrowserEvents : public StandInTest {
protected:
    // Registers the handlers the host registers; each records what it saw.
    void Listen(const Browser& browser) {
        EventRegistrationToken token{};
        browser.webview->add_NavigationStarting(
            webview2::Callback<ICoreWebView2NavigationStartingEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    const std::wstring uri = Uri(args);
                    started_.push_back(uri);
                    if (uri.find(L"blocked") != std::wstring::npos) args->put_Cancel(TRUE);
                    return S_OK;
                })
                .Get(),
            &token);
        browser.webview->add_NavigationCompleted(
            webview2::Callback<ICoreWebView2NavigationCompletedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                    BOOL success = FALSE;
                    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                    args->get_IsSuccess(&success);
                    args->get_WebErrorStatus(&status);
                    completed_.push_back({success != FALSE, status});
                    return S_OK;
                })
                .Get(),
            &token);
        browser.webview->add_WebMessageReceived(
            webview2::Callback<ICoreWebView2WebMessageReceivedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    LPWSTR text = nullptr;
                    const HRESULT asString = args->TryGetWebMessageAsString(&text);
                    LPWSTR asJson = nullptr;
                    args->get_WebMessageAsJson(&asJson);
                    messages_.push_back({asString, TakeText(text), TakeText(asJson)});
                    return S_OK;
                })
                .Get(),
            &token);
        browser.webview->add_PermissionRequested(
            webview2::Callback<ICoreWebView2PermissionRequestedEventHandler>(
                [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
                    args->get_PermissionKind(&kind);
                    return args->put_State(kind == COREWEBVIEW2_PERMISSION_KIND_CAMERA
                                               ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                               : COREWEBVIEW2_PERMISSION_STATE_DENY);
                })
                .Get(),
            &token);
        browser.webview->add_NewWindowRequested(
            webview2::Callback<ICoreWebView2NewWindowRequestedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                    const std::wstring uri = Uri(args);
                    newWindows_.push_back(uri);
                    if (!uri.empty()) args->put_Handled(TRUE);
                    return S_OK;
                })
                .Get(),
            &token);
        browser.webview->add_WebResourceRequested(
            webview2::Callback<ICoreWebView2WebResourceRequestedEventHandler>(
                [this, environment = browser.environment](ICoreWebView2*,
                                                          ICoreWebView2WebResourceRequestedEventArgs* args) {
                    ComPtr<ICoreWebView2WebResourceRequest> request;
                    args->get_Request(request.Put());
                    const std::wstring uri = Uri(request.Get());
                    requests_.push_back(uri);
                    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
                    request->get_Headers(headers.Put());
                    LPWSTR referer = nullptr;
                    if (SUCCEEDED(headers->GetHeader(L"referer", &referer))) referers_.push_back(TakeText(referer));
                    if (uri.find(L"video") != std::wstring::npos) headers->SetHeader(L"Referer", L"https://home.test");
                    if (uri.find(L"forbidden") != std::wstring::npos) {
                        ComPtr<ICoreWebView2WebResourceResponse> response;
                        environment->CreateWebResourceResponse(nullptr, 403, L"Blocked", L"Content-Type: text/plain",
                                                               response.Put());
                        args->put_Response(response.Get());
                    }
                    return S_OK;
                })
                .Get(),
            &token);
    }

    template <typename Args>
    static std::wstring Uri(Args* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        return TakeText(uri);
    }

    // Navigates and pumps until that navigation and the page's scripted actions are done.
    void Load(const Browser& browser, const wchar_t* uri) {
        const size_t before = completed_.size();
        ASSERT_EQ(browser.webview->Navigate(uri), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return completed_.size() > before; }));
        PumpFor(150);
    }

    struct Completion {
        bool success;
        COREWEBVIEW2_WEB_ERROR_STATUS status;
    };
    struct Message {
        HRESULT asString;
        std::wstring text;
        std::wstring json;
    };
    std::vector<std::wstring> started_;
    std::vector<Completion> completed_;
    std::vector<Message> messages_;
    std::vector<std::wstring> newWindows_;
    std::vector<std::wstring> requests_;
    std::vector<std::wstring> referers_;
};

TEST_F(BrowserEvents, CreationTraceHoldsVariablesOptionsAndTheUserDataFolder) {
    const std::wstring overridden = folder_ + L"\\Overridden";
    SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", overridden.c_str());
    SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--head --no-proxy-server");
    auto options = webview2::CreateEnvironmentOptions();
    options->put_AdditionalBrowserArguments(L"--from-options");
    options.As<ICoreWebView2EnvironmentOptions2>()->put_ExclusiveUserDataFolderAccess(TRUE);

    ComPtr<ICoreWebView2Environment> environment;
    HRESULT completed = E_PENDING;
    bool ran = false;
    ASSERT_EQ(CreateEnvironment(environment, completed, ran, options.Get()), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return ran; }));
    ASSERT_EQ(completed, S_OK);

    const auto requested = TraceOf("createEnvironment");
    ASSERT_EQ(requested.size(), 1u);
    const json& line = requested[0];
    EXPECT_EQ(line["browserExecutableFolder"], nullptr);
    EXPECT_EQ(line["userDataFolder"], Utf8(userDataFolder_));
    EXPECT_EQ(line["variables"]["WEBVIEW2_USER_DATA_FOLDER"], Utf8(overridden));
    EXPECT_EQ(line["variables"]["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"], "--head --no-proxy-server");
    EXPECT_EQ(line["variables"]["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"], nullptr);
    EXPECT_EQ(line["options"]["additionalBrowserArguments"], "--from-options");
    EXPECT_EQ(line["options"]["targetCompatibleBrowserVersion"], "149.0.4022.49");
    EXPECT_EQ(line["options"]["language"], "");
    EXPECT_EQ(line["options"]["allowSingleSignOnUsingOSPrimaryAccount"], false);
    EXPECT_EQ(line["options"]["exclusiveUserDataFolderAccess"], true);
    EXPECT_EQ(line["hr"], "0x00000000");

    // The variables win over the arguments and the options, as with the real runtime.
    const auto created = TraceOf("environmentCreated");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["userDataFolder"], Utf8(overridden));
    EXPECT_EQ(created[0]["browserArguments"], "--head --no-proxy-server");
    EXPECT_EQ(created[0]["version"], Utf8(kInstalledVersion));
    EXPECT_TRUE(std::filesystem::is_directory(overridden)) << "the runtime creates its user-data folder";
    EXPECT_FALSE(std::filesystem::exists(userDataFolder_));
}

TEST_F(BrowserEvents, OneTraceLinePerEffectInOrder) {
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    Listen(browser);
    ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(browser.webview->get_Settings(settings.Put()), S_OK);
    settings->put_AreDevToolsEnabled(FALSE);
    settings.As<ICoreWebView2Settings3>()->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    settings.As<ICoreWebView2Settings7>()->put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE);
    browser.controller.As<ICoreWebView2Controller2>()->put_DefaultBackgroundColor({255, 18, 18, 18});
    browser.controller.As<ICoreWebView2Controller4>()->put_AllowExternalDrop(FALSE);
    browser.controller->put_Bounds({0, 0, 320, 200});
    browser.controller->put_IsVisible(FALSE);
    browser.controller->NotifyParentWindowPositionChanged();
    browser.webview->AddScriptToExecuteOnDocumentCreated(L"window.x = '\u0645';\nrun();", nullptr);
    browser.webview->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    browser.webview.As<ICoreWebView2_22>()->AddWebResourceRequestedFilterWithRequestSourceKinds(
        L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(7));
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://site.test/blocked"));
    browser.webview->NavigateToString(L"<p>page</p>");
    ASSERT_TRUE(PumpUntil([&] { return completed_.size() == 2; }));
    EXPECT_EQ(browser.webview->PostWebMessageAsJson(L"{\"type\":\"printResult\",\"status\":\"cancelled\"}"), S_OK);
    EXPECT_EQ(browser.webview->PostWebMessageAsJson(L"{not json"), E_INVALIDARG);
    browser.controller->Close();

    const std::vector<json> expected = {
        {{"event", "setting"}, {"name", "AreDevToolsEnabled"}, {"value", false}},
        {{"event", "setting"}, {"name", "AreBrowserAcceleratorKeysEnabled"}, {"value", false}},
        {{"event", "setting"}, {"name", "HiddenPdfToolbarItems"}, {"value", 0}},
        {{"event", "setting"}, {"name", "DefaultBackgroundColor"}, {"value", {{"a", 255}, {"r", 18}, {"g", 18}, {"b", 18}}}},
        {{"event", "setting"}, {"name", "AllowExternalDrop"}, {"value", false}},
        {{"event", "bounds"}, {"left", 0}, {"top", 0}, {"right", 320}, {"bottom", 200}},
        {{"event", "visible"}, {"value", false}},
        {{"event", "notifyParentWindowPositionChanged"}},
        {{"event", "addScript"}, {"script", "window.x = '\xD9\x85';\nrun();"}, {"hr", "0x00000000"}},
        {{"event", "addFilter"}, {"uri", "*"}, {"resourceContext", 0}, {"requestSourceKinds", nullptr}, {"hr", "0x00000000"}},
        {{"event", "addFilter"}, {"uri", "*"}, {"resourceContext", 0}, {"requestSourceKinds", 7}, {"hr", "0x00000000"}},
        {{"event", "navigate"}, {"uri", "https://site.test/blocked"}, {"hr", "0x00000000"}},
        {{"event", "navigationStarting"}, {"uri", "https://site.test/blocked"}, {"navigationId", 1}, {"cancelled", true}},
        {{"event", "navigationCompleted"}, {"uri", "https://site.test/blocked"}, {"navigationId", 1}, {"isSuccess", false},
         {"webErrorStatus", 14}},
        {{"event", "navigateToString"}, {"html", "<p>page</p>"}, {"hr", "0x00000000"}},
        // The runtime names a NavigateToString page by the data: address of its UTF-8 text.
        {{"event", "navigationStarting"}, {"uri", kStringPage}, {"navigationId", 2}, {"cancelled", false}},
        {{"event", "navigationCompleted"}, {"uri", kStringPage}, {"navigationId", 2}, {"isSuccess", true},
         {"webErrorStatus", 0}},
        {{"event", "postWebMessage"}, {"json", "{\"type\":\"printResult\",\"status\":\"cancelled\"}"}, {"hr", "0x00000000"}},
        {{"event", "postWebMessage"}, {"json", "{not json"}, {"hr", "0x80070057"}},
        {{"event", "close"}, {"implicit", false}},
    };
    std::vector<json> actual;
    bool afterCreation = false;
    for (const json& line : Trace()) {
        if (line["event"] == "register") continue;  // the handlers of Listen
        if (afterCreation) actual.push_back(line);
        afterCreation = afterCreation || line["event"] == "controllerCreated";
    }
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i;
    EXPECT_EQ(started_, (std::vector<std::wstring>{L"https://site.test/blocked", L"data:text/html;charset=utf-8;base64,PHA+cGFnZTwvcD4="}));
}

TEST_F(BrowserEvents, TheBrowserAreaFollowsBoundsAndVisibility) {
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    const HWND area = FindWindowExW(parent_, nullptr, L"OrvelWebView2StandInView", nullptr);
    ASSERT_NE(area, nullptr) << "the browser paints into a child of the parent window";
    RECT client{};
    GetClientRect(parent_, &client);
    RECT bounds{};
    browser.controller->get_Bounds(&bounds);
    EXPECT_TRUE(EqualRect(&bounds, &client)) << "a new controller fills its parent";

    browser.controller->put_Bounds({10, 20, 210, 120});
    RECT placed{};
    GetWindowRect(area, &placed);
    MapWindowPoints(HWND_DESKTOP, parent_, reinterpret_cast<POINT*>(&placed), 2);
    const RECT expected{10, 20, 210, 120};
    EXPECT_TRUE(EqualRect(&placed, &expected));

    // It paints the background colour (and the address) once shown.
    browser.controller.As<ICoreWebView2Controller2>()->put_DefaultBackgroundColor({255, 18, 52, 86});
    ShowWindow(parent_, SW_SHOWNOACTIVATE);
    UpdateWindow(parent_);
    PumpFor(100);
    const HDC dc = GetDC(area);
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(18, 52, 86));
    ReleaseDC(area, dc);

    browser.controller->put_IsVisible(FALSE);
    EXPECT_FALSE(GetWindowLongW(area, GWL_STYLE) & WS_VISIBLE);
    browser.controller->put_IsVisible(TRUE);
    EXPECT_TRUE(GetWindowLongW(area, GWL_STYLE) & WS_VISIBLE);

    browser.controller->Close();
    EXPECT_FALSE(IsWindow(area));
}

TEST_F(BrowserEvents, EveryPageLoadsWithoutAScenario) {
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    Listen(browser);
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://any.test/path?q=1"));
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"http://other.test/"));
    ASSERT_EQ(completed_.size(), 2u);
    EXPECT_TRUE(completed_[0].success);
    EXPECT_TRUE(completed_[1].success);
    EXPECT_EQ(browser.webview->Navigate(L"no scheme"), E_INVALIDARG);
    EXPECT_EQ(browser.webview->Navigate(L""), E_INVALIDARG);

    BOOL canGoBack = FALSE;
    browser.webview->get_CanGoBack(&canGoBack);
    EXPECT_TRUE(canGoBack);
    ASSERT_EQ(browser.webview->GoBack(), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return completed_.size() == 3; }));
    EXPECT_EQ(started_.back(), L"https://any.test/path?q=1");
    browser.webview->get_CanGoBack(&canGoBack);
    EXPECT_FALSE(canGoBack);
    browser.controller->Close();
}

TEST_F(BrowserEvents, WithoutAPageTheSourceIsTheCommittedAddressAndScriptsGiveNull) {
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    Listen(browser);
    LPWSTR source = nullptr;
    ASSERT_EQ(browser.webview->get_Source(&source), S_OK);
    EXPECT_EQ(TakeText(source), L"about:blank");
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://any.test/a#b"));
    ASSERT_EQ(browser.webview->get_Source(&source), S_OK);
    EXPECT_EQ(TakeText(source), L"https://any.test/a#b");
    const size_t loads = completed_.size();
    browser.webview->NavigateToString(L"<p>\u062a</p>");
    ASSERT_TRUE(PumpUntil([&] { return completed_.size() == loads + 1; }));
    ASSERT_EQ(browser.webview->get_Source(&source), S_OK);
    EXPECT_EQ(TakeText(source), L"data:text/html;charset=utf-8;base64,PHA+2Ko8L3A+");

    std::vector<std::pair<HRESULT, std::wstring>> results;
    auto done = webview2::Callback<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT hr, LPCWSTR resultJson) {
        results.emplace_back(hr, resultJson ? resultJson : L"(none)");
        return S_OK;
    });
    ASSERT_EQ(browser.webview->ExecuteScript(L"1 + 1", done.Get()), S_OK);
    EXPECT_TRUE(results.empty()) << "the completion runs later, not inside the call";
    ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, (std::vector<std::pair<HRESULT, std::wstring>>{{S_OK, L"null"}}));
    EXPECT_EQ(browser.webview->ExecuteScript(nullptr, done.Get()), E_INVALIDARG);

    EXPECT_EQ(browser.webview->PostWebMessageAsString(L"say \"hi\""), S_OK);
    EXPECT_EQ(browser.webview->PostWebMessageAsString(nullptr), E_INVALIDARG);
    const auto posted = TraceOf("postWebMessage");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0]["json"], "\"say \\\"hi\\\"\"");
    EXPECT_EQ(posted[1]["hr"], "0x80070057");

    BOOL fullscreen = TRUE;
    ASSERT_EQ(browser.webview->get_ContainsFullScreenElement(&fullscreen), S_OK);
    EXPECT_FALSE(fullscreen);
    browser.controller->Close();
    EXPECT_EQ(browser.webview->ExecuteScript(L"1", done.Get()), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
}

TEST_F(BrowserEvents, NavigationsFailWithTheScriptedStatus) {
    UseScenario(R"({"navigations": [{"match": "unreachable.test", "webErrorStatus": 6},
                                    {"match": "nxdomain", "webErrorStatus": 13}]})");
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    Listen(browser);
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://unreachable.test/"));
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://nxdomain.example/"));
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://fine.test/"));
    ASSERT_EQ(completed_.size(), 3u);
    EXPECT_FALSE(completed_[0].success);
    EXPECT_EQ(completed_[0].status, COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE);
    EXPECT_FALSE(completed_[1].success);
    EXPECT_EQ(completed_[1].status, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED);
    EXPECT_TRUE(completed_[2].success);
    BOOL canGoBack = TRUE;
    browser.webview->get_CanGoBack(&canGoBack);
    EXPECT_FALSE(canGoBack) << "failed navigations enter no history";
    browser.controller->Close();
}

TEST_F(BrowserEvents, PageMessagesArriveAsStringOrJson) {
    UseScenario(R"({"pages": [{"match": "page.test", "actions": [
        {"do": "postString", "message": "requestPrint"},
        {"do": "postJson", "json": {"action": "requestPrint", "n": 2}},
        {"do": "postJson", "json": 42}]}]})");
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    Listen(browser);
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://page.test/"));
    ASSERT_EQ(messages_.size(), 3u);
    EXPECT_EQ(messages_[0].asString, S_OK);
    EXPECT_EQ(messages_[0].text, L"requestPrint");
    EXPECT_EQ(messages_[0].json, L"\"requestPrint\"");
    EXPECT_EQ(messages_[1].asString, E_INVALIDARG);
    EXPECT_EQ(messages_[1].json, L"{\"action\":\"requestPrint\",\"n\":2}");
    EXPECT_EQ(messages_[2].asString, E_INVALIDARG);
    EXPECT_EQ(messages_[2].json, L"42");

    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://elsewhere.test/"));
    EXPECT_EQ(messages_.size(), 3u) << "actions run only on matching pages";
    browser.controller->Close();
}

TEST_F(BrowserEvents, ResourceRequestsPassTheFiltersBySourceKindAndContext) {
    UseScenario(R"({"pages": [{"match": "page.test", "actions": [
        {"do": "request", "uri": "https://cdn.test/app.js", "context": 6, "sourceKind": 1},
        {"do": "request", "uri": "https://page.test/front/sw.js", "context": 6, "sourceKind": 4},
        {"do": "request", "uri": "https://www.video.test/embed", "context": 16, "headers": {"Referer": "https://old.test"}},
        {"do": "request", "uri": "https://page.test/forbidden.png", "context": 3}]}]})");
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    Listen(browser);
    browser.webview->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://page.test/"));
    // Without the source-kind filter the service worker's request is not seen.
    EXPECT_EQ(requests_, (std::vector<std::wstring>{L"https://page.test/", L"https://cdn.test/app.js",
                                                    L"https://www.video.test/embed", L"https://page.test/forbidden.png"}));
    EXPECT_EQ(referers_, (std::vector<std::wstring>{L"https://old.test"}));

    const auto setHeaders = TraceOf("setHeader");
    ASSERT_EQ(setHeaders.size(), 1u);
    EXPECT_EQ(setHeaders[0], (json{{"event", "setHeader"},
                                   {"uri", "https://www.video.test/embed"},
                                   {"name", "Referer"},
                                   {"value", "https://home.test"}}));
    const auto responses = TraceOf("response");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0], (json{{"event", "response"},
                                  {"uri", "https://page.test/forbidden.png"},
                                  {"status", 403},
                                  {"reason", "Blocked"},
                                  {"headers", "Content-Type: text/plain"}}));
    const auto worker = TraceOf("resourceRequest")[2];
    EXPECT_EQ(worker["uri"], "https://page.test/front/sw.js");
    EXPECT_EQ(worker["sourceKind"], 4);
    EXPECT_EQ(worker["raised"], false);

    // With the source kinds of documents, shared and service workers, it is; an image filter sees only images.
    requests_.clear();
    browser.webview.As<ICoreWebView2_22>()->AddWebResourceRequestedFilterWithRequestSourceKinds(
        L"*/front/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT,
        static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(7));
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://page.test/again"));
    EXPECT_EQ(requests_.size(), 5u);
    EXPECT_NE(std::find(requests_.begin(), requests_.end(), L"https://page.test/front/sw.js"), requests_.end());
    browser.controller->Close();
}

TEST_F(BrowserEvents, DocumentAnsweredByTheHostCompletesAsItsStatusSays) {
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    Listen(browser);
    browser.webview->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://forbidden.test/"));
    ASSERT_EQ(completed_.size(), 1u);
    EXPECT_FALSE(completed_[0].success);
    browser.controller->Close();
}

TEST_F(BrowserEvents, PermissionsAndNewWindows) {
    UseScenario(R"({"pages": [{"match": "page.test", "actions": [
        {"do": "permission", "kind": 2},
        {"do": "permission", "kind": 1, "uri": "https://meet.test/room"},
        {"do": "newWindow", "uri": "https://popup.test/"},
        {"do": "newWindow"}]}]})");
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    Listen(browser);
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://page.test/"));

    const auto states = TraceOf("permissionState");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], (json{{"event", "permissionState"}, {"uri", "https://page.test/"}, {"kind", 2}, {"state", 1}}));
    EXPECT_EQ(states[1],
              (json{{"event", "permissionState"}, {"uri", "https://meet.test/room"}, {"kind", 1}, {"state", 2}}));
    EXPECT_EQ(newWindows_, (std::vector<std::wstring>{L"https://popup.test/", L""}));
    const auto windows = TraceOf("newWindowRequested");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]["handled"], true);
    EXPECT_EQ(windows[1]["handled"], false);
    browser.controller->Close();
}

TEST_F(BrowserEvents, PageInitiatedNavigationRaisesNavigationStarting) {
    UseScenario(R"({"pages": [{"match": "start.test", "actions": [{"do": "navigate", "uri": "https://next.test/"}]}]})");
    Browser browser;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
    Listen(browser);
    ASSERT_NO_FATAL_FAILURE(Load(browser, L"https://start.test/"));
    ASSERT_TRUE(PumpUntil([&] { return completed_.size() == 2; }));
    EXPECT_EQ(started_, (std::vector<std::wstring>{L"https://start.test/", L"https://next.test/"}));
    EXPECT_EQ(TraceOf("navigate").size(), 1u) << "the host navigated once; the page did the rest";
    browser.controller->Close();
}

class Printing : public BrowserEvents {
protected:
    struct Result {
        HRESULT call = E_PENDING;
        bool completed = false;
        HRESULT errorCode = E_PENDING;
        COREWEBVIEW2_PRINT_STATUS status = COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR;
        std::string failedStep;
    };

    // The host's print sequence to the printer "PDF".
    Result PrintOnce(const Browser& browser) {
        Result result;
        ComPtr<ICoreWebView2PrintSettings> settings;
        HRESULT hr = browser.environment.As<ICoreWebView2Environment6>()->CreatePrintSettings(settings.Put());
        if (FAILED(hr)) return {hr, false, E_PENDING, result.status, "CreatePrintSettings"};
        hr = settings.As<ICoreWebView2PrintSettings2>()->put_PrinterName(L"PDF");
        if (FAILED(hr)) return {hr, false, E_PENDING, result.status, "put_PrinterName"};
        result.call = browser.webview.As<ICoreWebView2_16>()->Print(
            settings.Get(), webview2::Callback<ICoreWebView2PrintCompletedHandler>(
                                [&result](HRESULT errorCode, COREWEBVIEW2_PRINT_STATUS status) {
                                    result.completed = true;
                                    result.errorCode = errorCode;
                                    result.status = status;
                                    return S_OK;
                                })
                                .Get());
        if (SUCCEEDED(result.call)) PumpUntil([&] { return result.completed; });
        PumpFor(50);
        return result;
    }
};

TEST_F(Printing, OutcomesAreScripted) {
    const struct {
        const char* scenario;
        Result expected;
    } cases[] = {
        {"{}", {S_OK, true, S_OK, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED, ""}},
        {R"({"print": {"status": 1}})", {S_OK, true, S_OK, COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE, ""}},
        {R"({"print": {"errorCode": "0x80004005", "status": 2}})",
         {S_OK, true, E_FAIL, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR, ""}},
        {R"({"failures": {"Print": "0x80070057"}})",
         {E_INVALIDARG, false, E_PENDING, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR, ""}},
        {R"({"failures": {"CreatePrintSettings": "0x80004005"}})",
         {E_FAIL, false, E_PENDING, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR, "CreatePrintSettings"}},
        {R"({"failures": {"put_PrinterName": "0x80004005"}})",
         {E_FAIL, false, E_PENDING, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR, "put_PrinterName"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        UseScenario(c.scenario);
        Browser browser;
        ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
        const size_t printsBefore = TraceOf("print").size();
        const Result result = PrintOnce(browser);
        EXPECT_EQ(result.failedStep, c.expected.failedStep);
        EXPECT_EQ(result.call, c.expected.call);
        EXPECT_EQ(result.completed, c.expected.completed);
        EXPECT_EQ(result.errorCode, c.expected.errorCode);
        if (c.expected.completed) {
            EXPECT_EQ(result.status, c.expected.status);
        }
        if (c.expected.failedStep.empty()) {
            const auto prints = TraceOf("print");
            ASSERT_EQ(prints.size(), printsBefore + 1);
            EXPECT_EQ(prints.back()["printerName"], "PDF");
        }
        browser.controller->Close();
    }
}

}  // namespace
}  // namespace standin_test
