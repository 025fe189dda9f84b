// The init screen over the stand-in: its window and browser, the tenant rule on navigation starts, the toolbar's
// messages, fullscreen and back, and a failed start. The pure rules are tested on their own first.
#include "browser/init_screen.h"

#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/scrambled_text.h"
#include "browser/page_scripts.h"
#include "browser/window_messages.h"
#include "browser/window_procs.h"
#include "edition_settings.h"
#include "host_fixture.h"
#include "window_test_support.h"

namespace host_test {
namespace {

using nlohmann::json;

const std::wstring kNet = edition::kPlatformNetDomain;

TEST(InitTenantRule, WhichAddressesBecomeTheHomeAddress) {
    const std::wstring home = L"https://orvel-quint." + kNet;
    struct Case {
        std::wstring uri;
        const wchar_t* adopted;  // nullptr: unchanged
    };
    const Case cases[] = {
        {L"https://school." + kNet + L"/courses/1?x=2", L"https://school.kembra-net.test"},
        {L"https://School." + kNet + L":8443/a", L"https://School.kembra-net.test:8443"},
        {L"https://partner-school.org/login", L"https://partner-school.org"},
        {L"http://127.0.0.1:8080/x", L"http://127.0.0.1:8080"},
        {L"http://school." + kNet + L"/", nullptr},             // plain http outside loopback
        {L"https://" + kNet + L"/", nullptr},                    // the bare platform domain
        {L"https://school." + kNet + L"/Select-Tenants", nullptr},  // any letter case
        {L"https://us02web.zoom.us/j/1", nullptr},               // a meeting service
        {L"https://ORVEL-QUINT." + kNet + L"/home", nullptr},    // the same origin in other letters
        {L"about:blank", nullptr},
    };
    for (const Case& c : cases) {
        const auto adopted = AdoptedHomeAddress(c.uri, home, kNet);
        if (c.adopted) {
            ASSERT_TRUE(adopted.has_value()) << Utf8(c.uri);
            EXPECT_EQ(*adopted, c.adopted);
        } else {
            EXPECT_FALSE(adopted.has_value()) << Utf8(c.uri) << " -> " << Utf8(adopted.value_or(L""));
        }
    }
}

TEST(WindowMessages, PrintRequestsAndQuotedForms) {
    EXPECT_TRUE(IsPrintRequest(L"requestPrint"));
    EXPECT_TRUE(IsPrintRequest(L"\"requestPrint\""));
    EXPECT_TRUE(IsPrintRequest(L"{\"type\":\"requestPrint\"}"));
    EXPECT_FALSE(IsPrintRequest(L"RequestPrint"));
    EXPECT_FALSE(IsPrintRequest(L"requestPrint "));
    EXPECT_FALSE(IsPrintRequest(L"{\"requestPrint2\":1}"));
    EXPECT_TRUE(IsMessageOrQuoted(L"\"pageLoaded\"", L"pageLoaded"));
    EXPECT_FALSE(IsMessageOrQuoted(L"{\"m\":\"pageLoaded\"}", L"pageLoaded"));
    EXPECT_EQ(PlayerLoadFor(L"pdf_url"), PlayerLoad::Document);
    EXPECT_EQ(PlayerLoadFor(L"Pdf"), PlayerLoad::GeneratedPage);
    EXPECT_EQ(PlayerLoadFor(L"url_direct"), PlayerLoad::Direct);
}

class InitScreen : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        InitScreenFullscreen = false;
        saved_ = GetAppConfig()->homeUrl;
        GetAppConfig()->homeUrl = L"https://orvel-quint." + kNet;
    }
    void TearDown() override {
        HWND window = MainWindow.load();
        if (window && IsWindow(window) && window != parent_) DestroyWindow(window);
        HostTest::TearDown();
        GetAppConfig()->homeUrl = saved_;
        InitScreenFullscreen = false;
    }
    HWND StartedWindow() {
        EXPECT_TRUE(CreateInitScreen(GetModuleHandleW(nullptr)));
        EXPECT_NE(InitScreenHost, nullptr);
        return MainWindow.load();
    }
    std::vector<std::string> Navigations() const {
        std::vector<std::string> uris;
        for (const json& line : TraceOf("navigate")) uris.push_back(line["uri"]);
        return uris;
    }

    RecordedServices services_;
    std::wstring saved_;
};

TEST_F(InitScreen, OpensAWindowWithTheBrowserAtTheStartAddress) {
    HWND window = StartedWindow();
    ASSERT_NE(window, nullptr);
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    EXPECT_EQ(std::wstring(cls), L"KembraInitWindow");
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_EQ(std::wstring(title), L"MR Orvel Quint V 4.16.0");
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 1024);
    EXPECT_EQ(rect.bottom - rect.top, 768);
    EXPECT_EQ(InitScreenHost->parentWindow, window);

    std::vector<std::wstring> scripts;
    for (const json& line : TraceOf("addScript")) scripts.push_back(Wide(line["script"].get<std::string>()));
    ASSERT_EQ(scripts.size(), 3u);  // the host's service-worker script first
    EXPECT_EQ(scripts[1], PrintBlockScript());
    EXPECT_EQ(scripts[2], NavBarScript());
    EXPECT_EQ(Navigations(), std::vector<std::string>{Utf8(RevealWide(edition::kInitStartAddress))});
    RECT client{};
    GetClientRect(window, &client);
    const json bounds = TraceOf("bounds").back();
    EXPECT_EQ(bounds["right"], client.right);
    EXPECT_EQ(bounds["bottom"], client.bottom);

    // The first completed navigation closes the splash and brings the window forward.
    ShowWindow(window, SW_HIDE);
    ASSERT_TRUE(PumpUntilTraced("navigationCompleted"));
    PumpFor(50);
    EXPECT_GE(RecordedServices::splashCloses, 1);
    EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(InitScreen, NavigationStartsAdoptTheTenantOrigin) {
    // The start page (the bare platform domain) leads to a tenant, then to a selection page on another tenant's host
    // and to a meeting: only the tenant is adopted.
    const std::string net = Utf8(kNet);
    UseScenario({{"navigations", {{{"match", "unreachable"}, {"webErrorStatus", 6}}}},
                 {"pages",
                  {{{"match", "https://" + net + "/"},
                    {"actions", {{{"do", "navigate"}, {"uri", "https://school." + net + "/courses"}}}}},
                   {{"match", "school." + net + "/courses"},
                    {"actions", {{{"do", "navigate"}, {"uri", "https://other." + net + "/Select-Tenants"}}}}},
                   {{"match", "Select-Tenants"},
                    {"actions", {{{"do", "navigate"}, {"uri", "https://us02web.zoom.us/j/1"}}}}}}}});
    HWND window = StartedWindow();
    ASSERT_EQ(Navigations().at(0), "https://" + net + "/");
    ASSERT_TRUE(PumpUntilTraced("navigationCompleted", 4));
    EXPECT_EQ(GetAppConfig()->homeUrl, L"https://school." + kNet);

    // A failed navigation still ends with the window in front.
    ShowWindow(window, SW_HIDE);
    const int closes = RecordedServices::splashCloses;
    InitScreenHost->Navigate(L"https://unreachable." + kNet + L"/");
    ASSERT_TRUE(PumpUntilTraced("navigationCompleted", 5));
    PumpFor(50);
    EXPECT_EQ(TraceOf("navigationCompleted").back()["isSuccess"], false);
    EXPECT_EQ(RecordedServices::splashCloses, closes + 1);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetAppConfig()->homeUrl, L"https://unreachable." + kNet) << "the start adopts, whatever the outcome";
}

TEST_F(InitScreen, ToolbarHomeBackReloadAndPrint) {
    HWND window = StartedWindow();
    ASSERT_TRUE(PumpUntilTraced("navigationCompleted"));
    GetAppConfig()->homeUrl = L"https://school." + kNet;

    OnInitWebMessage(window, L"btn_home");
    EXPECT_EQ(GetAppConfig()->homeUrl, RevealWide(edition::kHomeResetValue));
    EXPECT_EQ(Navigations().back(), Utf8(RevealWide(edition::kInitHomeAddress)));
    ASSERT_TRUE(PumpUntilTraced("navigationCompleted", 2));

    OnInitWebMessage(window, L"btn_back");
    ASSERT_TRUE(PumpUntilTraced("goBack"));
    EXPECT_EQ(TraceOf("goBack").back()["canGoBack"], true);
    OnInitWebMessage(window, L"btn_reload");
    EXPECT_TRUE(PumpUntilTraced("reload"));

    for (const wchar_t* message : {L"requestPrint", L"\"requestPrint\"", L"{\"a\":\"requestPrint\"}"}) {
        OnInitWebMessage(window, message);
    }
    OnInitWebMessage(window, L"RequestPrint");
    OnInitWebMessage(window, L"\"btn_home\"");  // toolbar messages are exact words
    EXPECT_EQ(RecordedServices::printDialogs, 3);
    EXPECT_EQ(RecordedServices::printedHost, InitScreenHost);
    EXPECT_EQ(TraceOf("navigate").size(), 2u);

    // Without a host the buttons do nothing.
    WebView::WebViewHost* host = InitScreenHost;
    InitScreenHost = nullptr;
    GetAppConfig()->homeUrl = L"https://school." + kNet;
    OnInitWebMessage(window, L"btn_home");
    OnInitWebMessage(window, L"requestPrint");
    InitScreenHost = host;
    EXPECT_EQ(GetAppConfig()->homeUrl, L"https://school." + kNet);
    EXPECT_EQ(RecordedServices::printDialogs, 3);
}

TEST_F(InitScreen, FullscreenTwiceGivesBackTheExactPlacement) {
    HWND window = StartedWindow();
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "normal");
        ShowWindow(window, SW_RESTORE);
        SetWindowPos(window, nullptr, 130, 90, 900, 600, SWP_NOZORDER);
        if (maximised) ShowWindow(window, SW_MAXIMIZE);
        RECT before{};
        GetWindowRect(window, &before);
        const LONG styleBefore = GetWindowLongW(window, GWL_STYLE);

        OnInitWebMessage(window, L"btn_fullscreen");
        EXPECT_TRUE(InitScreenFullscreen);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
        RECT full{};
        GetWindowRect(window, &full);
        EXPECT_TRUE(EqualRect(&full, &monitor.rcMonitor));
        EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, 0);

        OnInitWebMessage(window, L"btn_fullscreen");
        EXPECT_FALSE(InitScreenFullscreen);
        RECT after{};
        GetWindowRect(window, &after);
        EXPECT_TRUE(EqualRect(&before, &after)) << before.left << "," << before.top << " " << before.right << ","
                                                << before.bottom << " -> " << after.left << "," << after.top << " " << after.right << ","
                                                << after.bottom;
        EXPECT_EQ(GetWindowLongW(window, GWL_STYLE), styleBefore);
        EXPECT_EQ(IsZoomed(window) != FALSE, maximised);
        WINDOWPLACEMENT placement{};
        placement.length = sizeof(placement);
        GetWindowPlacement(window, &placement);
        EXPECT_EQ(placement.rcNormalPosition.left, 130);
        EXPECT_EQ(placement.rcNormalPosition.right - placement.rcNormalPosition.left, 900);
    }
}

TEST_F(InitScreen, AFailedStartShowsTheBoxAndKeepsTheHost) {
    UseScenario({{"failures", {{"CreateCoreWebView2EnvironmentCompleted", "0x80070005"}}}});
    MessageBoxAnswerer answerer;
    EXPECT_FALSE(CreateInitScreen(GetModuleHandleW(nullptr)));
    ASSERT_TRUE(answerer.Answered());
    ASSERT_NE(InitScreenHost, nullptr);
    EXPECT_EQ(answerer.caption, L"WebView2 Error");
    EXPECT_EQ(answerer.text, L"Failed to initialize WebView2.\n\n" + InitScreenHost->statusText);
    EXPECT_NE(InitScreenHost->statusText.find(L"0x80070005 at CreateEnvironmentCallback"), std::wstring::npos)
        << Utf8(InitScreenHost->statusText);
    EXPECT_EQ(answerer.owner, MainWindow.load());
    EXPECT_EQ(RecordedServices::splashCloses, 2) << "once by the callback, once before the box";
    EXPECT_TRUE(TraceOf("navigate").empty());
}

}  // namespace
}  // namespace host_test
