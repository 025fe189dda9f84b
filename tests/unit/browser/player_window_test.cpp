// The player window's browser over the stand-in: what it loads for each content type, its web messages, fullscreen,
// the Referer rule, the navigation policy in the host, and a failed start.
#include "browser/player_window.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "browser/navigation_policy.h"
#include "browser/page_scripts.h"
#include "browser/service_worker_script.h"
#include "browser/window_procs.h"
#include "host_fixture.h"
#include "window_test_support.h"

namespace host_test {
namespace {

using nlohmann::json;

class PlayerWindow : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        windowProc_ = PlayerWindowProc;
        PlayerPage = PlayerPageState{};
        AppConfig* config = GetAppConfig();
        saved_ = *config;
        config->homeUrl = L"https://orvel-quint.kembra-net.test/";
        config->contentUrl = L"https://files.kembra-net.test/lessons/7.pdf";
        config->contentType = L"pdf";
        config->watermarkText = L"Sara 0100";
        config->customPageJs.clear();
    }
    void TearDown() override {
        HostTest::TearDown();
        *GetAppConfig() = saved_;
        PlayerPage = PlayerPageState{};
    }

    // The scripts the player added, after the host's own service-worker script.
    std::vector<std::wstring> PlayerScripts() const {
        std::vector<std::wstring> scripts;
        for (const json& line : TraceOf("addScript")) scripts.push_back(Wide(line["script"].get<std::string>()));
        EXPECT_FALSE(scripts.empty());
        if (!scripts.empty()) {
            EXPECT_EQ(scripts.front(), BuildServiceWorkerBlockScript());
            scripts.erase(scripts.begin());
        }
        return scripts;
    }

    RecordedServices services_;
    AppConfig saved_;
};

RECT WindowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// The style as set; the system adds WS_CLIPSIBLINGS to every top-level window itself.
DWORD StyleOf(HWND window) {
    return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS};
}

TEST_F(PlayerWindow, EachContentTypeLoadsAsItsKindWants) {
    const std::wstring url = L"https://files.kembra-net.test/lessons/7?a=1&b='2'";
    const std::wstring pageOfUrl = BuildPlayerPageHtml(url, L"Sara 0100", GetAppConfig()->displayName);
    struct Case {
        const wchar_t* type;
        const wchar_t* customJs;
        std::vector<std::wstring> extraScripts;
        bool navigates;  // else the generated page
    };
    const Case cases[] = {
        {L"url_direct", L"", {}, true},
        {L"url_direct", L"document.title='x';", {CustomScriptWrapper(L"document.title='x';")}, true},
        {L"pdf", L"ignored();", {WatermarkScript(L"Sara 0100"), PrintButtonScript()}, true},
        {L"pdf_url", L"", {WatermarkScript(L"Sara 0100"), PrintButtonScript()}, true},
        {L"PDF", L"", {}, false},
        {L"zoom_url", L"", {}, false},
        {L"", L"", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.type) + " / " + Utf8(c.customJs));
        AppConfig* config = GetAppConfig();
        config->contentType = c.type;
        config->contentUrl = url;
        config->customPageJs = c.customJs;
        RecordedServices::splashCloses = 0;
        ShowWindow(parent_, SW_HIDE);

        ASSERT_TRUE(CreatePlayerWindow(GetModuleHandleW(nullptr), parent_)) << Utf8(PlayerHost->statusText);
        EXPECT_EQ(PlayerHost->parentWindow, parent_);
        EXPECT_EQ(MainWindow.load(), parent_);
        EXPECT_TRUE(PlayerPage.shown);
        EXPECT_TRUE(IsWindowVisible(parent_)) << "brought to the front";
        EXPECT_EQ(RecordedServices::splashCloses, 1);

        std::vector<std::wstring> expected{LoaderScript(), PrintBlockScript()};
        expected.insert(expected.end(), c.extraScripts.begin(), c.extraScripts.end());
        EXPECT_EQ(PlayerScripts(), expected);
        const auto navigations = TraceOf("navigate");
        const auto pages = TraceOf("navigateToString");
        if (c.navigates) {
            ASSERT_EQ(navigations.size(), 1u);
            EXPECT_EQ(navigations[0]["uri"], Utf8(url));
            EXPECT_TRUE(pages.empty());
        } else {
            EXPECT_TRUE(navigations.empty());
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(pages[0]["html"], Utf8(pageOfUrl));
            // The runtime names the page by the address of its text, and the policy lets it through.
            ASSERT_TRUE(PumpUntilTraced("navigationCompleted", 1));
            const auto starts = TraceOf("navigationStarting");
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_EQ(starts[0]["uri"], Utf8(StringPageAddress(pageOfUrl)));
            EXPECT_EQ(starts[0]["cancelled"], false);
            EXPECT_EQ(TraceOf("navigationCompleted")[0]["isSuccess"], true);
        }
        // The host's settings are applied.
        EXPECT_FALSE(TraceOf("setting").empty());

        DestroyWebViews();
        DeleteFileW((folder_ + L"\\trace.jsonl").c_str());
    }
}

TEST_F(PlayerWindow, PrintRequestsInEveryFormReachThePrintDialog) {
    UseScenario({{"pages",
                  {{{"match", "lessons"},
                    {"actions",
                     {{{"do", "postString"}, {"message", "requestPrint"}},
                      {{"do", "postJson"}, {"json", {{"action", "requestPrint"}}}},
                      {{"do", "postString"}, {"message", "RequestPrint"}},
                      {{"do", "postString"}, {"message", "please requestPrint"}}}}}}}});
    ASSERT_TRUE(CreatePlayerWindow(GetModuleHandleW(nullptr), parent_));
    ASSERT_TRUE(PumpUntilTraced("pageMessage", 4));
    PumpFor(100);
    EXPECT_EQ(RecordedServices::printDialogs, 2);
    EXPECT_EQ(RecordedServices::printedHost, PlayerHost);

    // The quoted form, as a page that posts a JSON string gives it.
    OnPlayerWebMessage(L"\"requestPrint\"");
    EXPECT_EQ(RecordedServices::printDialogs, 3);
    // Without a host there is nothing to print.
    WebView::WebViewHost* host = PlayerHost;
    PlayerHost = nullptr;
    OnPlayerWebMessage(L"requestPrint");
    PlayerHost = host;
    EXPECT_EQ(RecordedServices::printDialogs, 3);
}

TEST_F(PlayerWindow, FullscreenFillsTheMonitorAndComesBackAt1280x720AtItsCorner) {
    PlayerPageState state;
    HandlePlayerPageMessage(L"toggleFullscreen", state);
    EXPECT_FALSE(state.fullscreen) << "nothing without a window";

    state.window = parent_;
    SetWindowPos(parent_, nullptr, 100, 80, 900, 500, SWP_NOZORDER);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(parent_, MONITOR_DEFAULTTONEAREST), &monitor);

    for (const wchar_t* message : {L"toggleFullscreen", L"\"toggleFullscreen\""}) {
        SCOPED_TRACE(Utf8(message));
        HandlePlayerPageMessage(message, state);
        EXPECT_TRUE(state.fullscreen);
        const RECT full = WindowRect(parent_);
        EXPECT_TRUE(EqualRect(&monitor.rcMonitor, &full));
        EXPECT_EQ(StyleOf(parent_), DWORD{WS_POPUP | WS_VISIBLE});

        HandlePlayerPageMessage(message, state);
        EXPECT_FALSE(state.fullscreen);
        const RECT back = WindowRect(parent_);
        EXPECT_EQ(back.left, monitor.rcMonitor.left);
        EXPECT_EQ(back.top, monitor.rcMonitor.top);
        EXPECT_EQ(back.right - back.left, 1280);
        EXPECT_EQ(back.bottom - back.top, 720);
        EXPECT_EQ(StyleOf(parent_), DWORD{WS_OVERLAPPEDWINDOW | WS_VISIBLE});
    }
    HandlePlayerPageMessage(L"ToggleFullscreen", state);
    EXPECT_FALSE(state.fullscreen) << "case matters";
}

TEST_F(PlayerWindow, PageLoadedShowsTheWindowOnce) {
    PlayerPageState state;
    state.window = parent_;
    ShowWindow(parent_, SW_HIDE);
    HandlePlayerPageMessage(L"\"pageLoaded\"", state);
    EXPECT_TRUE(state.shown);
    EXPECT_TRUE(IsWindowVisible(parent_));

    ShowWindow(parent_, SW_HIDE);
    HandlePlayerPageMessage(L"pageLoaded", state);
    EXPECT_FALSE(IsWindowVisible(parent_)) << "a later pageLoaded changes nothing";
}

TEST_F(PlayerWindow, RefererForTheVideoServiceOnly) {
    struct Case {
        const wchar_t* home;
        const char* referer;  // nullptr: no header set
    };
    const Case cases[] = {
        {L"https://orvel-quint.kembra-net.test/", "https://orvel-quint.kembra-net.test"},
        {L"https://orvel-quint.kembra-net.test//", "https://orvel-quint.kembra-net.test/"},
        {L"https://orvel-quint.kembra-net.test", "https://orvel-quint.kembra-net.test"},
        {L"/", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.home));
        GetAppConfig()->homeUrl = c.home;
        GetAppConfig()->contentUrl = L"https://www.youtube.com/embed/abc";
        GetAppConfig()->contentType = L"url_direct";
        UseScenario({{"pages",
                      {{{"match", "youtube"},
                        {"actions",
                         {{{"do", "request"}, {"uri", "https://www.youtube.com/iframe_api"}},
                          {{"do", "request"}, {"uri", "https://files.kembra-net.test/other.js"}},
                          {{"do", "request"}, {"uri", "https://i.ytimg.com/vi/abc/0.jpg"}}}}}}}});
        ASSERT_TRUE(CreatePlayerWindow(GetModuleHandleW(nullptr), parent_));
        ASSERT_TRUE(PumpUntilTraced("resourceRequest", 4));  // the document and the three requests
        PumpFor(100);
        const auto headers = TraceOf("setHeader");
        if (c.referer) {
            // The embed document itself and the script of the same service; never the image host or the platform.
            ASSERT_EQ(headers.size(), 2u);
            EXPECT_EQ(headers[0]["uri"], "https://www.youtube.com/embed/abc");
            EXPECT_EQ(headers[1]["uri"], "https://www.youtube.com/iframe_api");
            for (const json& header : headers) {
                EXPECT_EQ(header["name"], "Referer");
                EXPECT_EQ(header["value"], c.referer);
            }
        } else {
            EXPECT_TRUE(headers.empty());
        }
        DestroyWebViews();
        DeleteFileW((folder_ + L"\\trace.jsonl").c_str());
    }
}

TEST_F(PlayerWindow, NavigationsOutsideThePolicyAreCancelledAndThePageStays) {
    UseScenario({{"pages",
                  {{{"match", "lessons/7.pdf"},
                    {"actions",
                     {{{"do", "navigate"}, {"uri", "https://evil.example/"}},
                      {{"do", "newWindow"}, {"uri", "https://phish.example/"}},
                      {{"do", "navigate"}, {"uri", "https://vimeo.com/1"}}}}}}}});
    ASSERT_TRUE(CreatePlayerWindow(GetModuleHandleW(nullptr), parent_));
    ASSERT_TRUE(PumpUntilTraced("navigationStarting", 4));
    PumpFor(200);
    std::vector<std::pair<std::string, bool>> starts;
    for (const json& line : TraceOf("navigationStarting")) starts.emplace_back(line["uri"], line["cancelled"]);
    // The new-window request turns into a navigation of its own, which may start after the later one.
    std::sort(starts.begin() + 1, starts.end());
    const std::vector<std::pair<std::string, bool>> expected{
        {"https://files.kembra-net.test/lessons/7.pdf", false},
        {"https://evil.example/", true},
        {"https://phish.example/", true},
        {"https://vimeo.com/1", false},
    };
    EXPECT_EQ(starts, expected);
    EXPECT_TRUE(TraceOf("newWindowRequested").at(0)["handled"]) << "no window opens outside the player";
    int cancelled = 0;
    for (const json& line : TraceOf("navigationCompleted")) {
        const std::string uri = line["uri"];
        if (uri.find(".example/") == std::string::npos) continue;
        EXPECT_EQ(line["isSuccess"], false) << uri;
        EXPECT_EQ(line["webErrorStatus"], 14) << uri;  // operation cancelled: the page stays
        ++cancelled;
    }
    EXPECT_EQ(cancelled, 2);
}

TEST_F(PlayerWindow, OfDataPagesOnlyItsOwnGeneratedPagePasses) {
    AppConfig* config = GetAppConfig();
    config->contentType = L"html";
    config->contentUrl = L"https://files.kembra-net.test/lessons/7.html";
    const std::string own =
        Utf8(StringPageAddress(BuildPlayerPageHtml(config->contentUrl, config->watermarkText, config->displayName)));
    const std::string other = "data:text/html;charset=utf-8;base64,PHA+eDwvcD4=";
    const std::string plain = "data:text/html,<p>https://files.kembra-net.test/lessons/7.html</p>";
    UseScenario({{"pages",
                  {{{"match", own},
                    {"actions", {{{"do", "navigate"}, {"uri", other}}, {{"do", "navigate"}, {"uri", plain}}}}}}}});
    ASSERT_TRUE(CreatePlayerWindow(GetModuleHandleW(nullptr), parent_));
    ASSERT_TRUE(PumpUntilTraced("navigationCompleted", 3));
    std::vector<std::pair<std::string, bool>> starts;
    for (const json& line : TraceOf("navigationStarting")) starts.emplace_back(line["uri"], line["cancelled"]);
    const std::vector<std::pair<std::string, bool>> expected{{own, false}, {other, true}, {plain, true}};
    EXPECT_EQ(starts, expected);
}

TEST_F(PlayerWindow, AFailedStartShowsTheBoxOwnedByTheWindowAndLoadsNothing) {
    UseScenario({{"failures", {{"CreateCoreWebView2Controller", "0x80004005"}}}});
    MessageBoxAnswerer answerer;
    EXPECT_FALSE(CreatePlayerWindow(GetModuleHandleW(nullptr), parent_));
    ASSERT_TRUE(answerer.Answered());
    EXPECT_EQ(answerer.caption, L"WebView2 Error");
    EXPECT_EQ(answerer.text, L"Failed to initialize WebView2.\n\n" + PlayerHost->statusText);
    EXPECT_NE(PlayerHost->statusText.find(L"CreateControllerCall"), std::wstring::npos) << Utf8(PlayerHost->statusText);
    EXPECT_EQ(answerer.owner, parent_);
    EXPECT_EQ(RecordedServices::splashCloses, 1);
    EXPECT_FALSE(PlayerPage.shown);
    EXPECT_TRUE(TraceOf("navigate").empty());
    EXPECT_TRUE(TraceOf("addScript").empty());
}

TEST_F(PlayerWindow, ANullWindowFailsWithoutAHost) {
    EXPECT_FALSE(CreatePlayerWindow(GetModuleHandleW(nullptr), nullptr));
    EXPECT_EQ(PlayerHost, nullptr);
    EXPECT_EQ(RecordedServices::splashCloses, 0);
}

}  // namespace
}  // namespace host_test
