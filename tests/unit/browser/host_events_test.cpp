// The host's registrations, event handlers, settings and wrappers over the stand-in runtime.
#include <stdexcept>
#include <string>
#include <vector>

#include "browser/service_worker_script.h"
#include "edition_settings.h"
#include "host_fixture.h"

namespace host_test {
namespace {

using nlohmann::json;

const std::string kNet = Utf8(edition::kPlatformNetDomain);

class HostEvents : public HostTest {
protected:
    // Opens a page of the scenario and pumps until its last action has left its trace line.
    void OpenPage(const std::wstring& uri, const std::string& event, size_t count) {
        host_->Navigate(uri);
        ASSERT_TRUE(PumpUntilTraced(event, count)) << "waiting for " << event;
        PumpFor(50);
    }
};

TEST_F(HostEvents, SetupRegistersTheHandlersTheScriptAndBothFiltersInOrder) {
    ReadyHost();
    std::vector<std::string> order;
    for (const json& line : Trace()) {
        const std::string event = line["event"];
        if (event == "register") order.push_back("register " + line["name"].get<std::string>());
        if (event == "addScript") order.push_back("addScript");
        if (event == "addFilter") {
            order.push_back("addFilter " + line["uri"].get<std::string>() + " " + line["resourceContext"].dump() +
                            " " + line["requestSourceKinds"].dump());
        }
    }
    const std::vector<std::string> expected = {
        "register BrowserProcessExited",  "register NavigationStarting", "register WebMessageReceived",
        "register NavigationCompleted",   "register PermissionRequested", "register NewWindowRequested",
        "addScript",                      "addFilter * 0 null",          "addFilter * 0 7",
        "register WebResourceRequested",
    };
    EXPECT_EQ(order, expected);
    const auto scripts = TraceOf("addScript");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0]["script"], Utf8(BuildServiceWorkerBlockScript()));
}

TEST_F(HostEvents, TheWorkerFilterFallsBackAndEitherFilterIsEnough) {
    struct Case {
        const char* what;
        json scenario;
        std::vector<std::string> filters;  // requestSourceKinds of each addFilter, with "!" for a failed one
        bool workerRequestsSeen;
    };
    const std::vector<Case> cases = {
        {"both filters", json::object(), {"null", "7"}, true},
        {"no ICoreWebView2_22", {{"absent", {"ICoreWebView2_22"}}}, {"null"}, false},
        {"source kinds 7 refused: all kinds",
         {{"failures", {{"AddWebResourceRequestedFilterWithRequestSourceKinds", {"0x80070057"}}}}},
         {"null", "!7", "4294967295"},
         true},
        {"only the worker filter", {{"failures", {{"AddWebResourceRequestedFilter", "0x80004005"}}}}, {"!null", "7"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json scenario = c.scenario;
        scenario["pages"] = {{{"match", "https://page.test/"},
                              {"actions",
                               {{{"do", "request"}, {"uri", "https://page.test/worker.js"}, {"sourceKind", 4}},
                                {{"do", "request"}, {"uri", "https://page.test/shared.js"}, {"sourceKind", 2}},
                                {{"do", "request"}, {"uri", "https://page.test/img.png"}, {"context", 3}}}}}};
        UseScenario(scenario);
        const size_t filtersBefore = TraceOf("addFilter").size();
        const size_t requestsBefore = TraceOf("resourceRequest").size();
        host_.reset();
        ReadyHost();
        std::vector<std::string> filters;
        const auto lines = TraceOf("addFilter");
        for (size_t i = filtersBefore; i < lines.size(); ++i) {
            std::string filter = lines[i]["hr"] == "0x00000000" ? "" : "!";
            filter += lines[i]["requestSourceKinds"].dump();
            filters.push_back(filter);
        }
        EXPECT_EQ(filters, c.filters);
        OpenPage(L"https://page.test/", "resourceRequest", requestsBefore + 4);
        const auto requests = TraceOf("resourceRequest");
        ASSERT_EQ(requests.size(), requestsBefore + 4);
        EXPECT_EQ(requests[requestsBefore]["raised"], true) << "the page's own document request";
        EXPECT_EQ(requests[requestsBefore + 1]["raised"], c.workerRequestsSeen);
        EXPECT_EQ(requests[requestsBefore + 2]["raised"], c.workerRequestsSeen);
        EXPECT_EQ(requests[requestsBefore + 3]["raised"], true);
    }
}

TEST_F(HostEvents, SettingsAreAppliedInOrderAndOptionalOnesOnlyWhereAnswered) {
    struct Case {
        const char* what;
        json scenario;
        std::vector<std::string> names;
    };
    const std::vector<std::string> four = {"AreDevToolsEnabled", "AreDefaultContextMenusEnabled",
                                           "IsStatusBarEnabled", "IsZoomControlEnabled"};
    std::vector<std::string> all = four;
    all.push_back("AreBrowserAcceleratorKeysEnabled");
    all.push_back("HiddenPdfToolbarItems");
    const std::vector<Case> cases = {
        {"all interfaces", json::object(), all},
        {"no Settings3 or Settings7", {{"absent", {"ICoreWebView2Settings3", "ICoreWebView2Settings7"}}}, four},
        {"no settings object", {{"failures", {{"get_Settings", "0x80004005"}}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseScenario(c.scenario);
        host_.reset();
        ReadyHost();
        const size_t before = TraceOf("setting").size();
        host_->ApplyWebViewSettings();
        const auto lines = TraceOf("setting");
        std::vector<std::string> names;
        for (size_t i = before; i < lines.size(); ++i) {
            names.push_back(lines[i]["name"]);
            if (lines[i]["name"] == "HiddenPdfToolbarItems") {
                EXPECT_EQ(lines[i]["value"], 0);
            } else {
                EXPECT_EQ(lines[i]["value"], false) << lines[i]["name"];
            }
        }
        EXPECT_EQ(names, c.names);
    }
}

// The home address (https://school.example.org here) lies outside the platform's domains: its pages' requests are
// left to the runtime, which asks the student.
TEST_F(HostEvents, MicrophoneAndCameraAreDecidedByTheAddressEverythingElseIsLeftToTheRuntime) {
    struct Case {
        int kind;
        std::string uri;
        int state;
    };
    const std::vector<Case> cases = {
        {1, "https://tenant." + kNet + "/live", 1},
        {2, "https://tenant." + kNet + "/live", 1},
        {1, "http://tenant." + kNet + "/live", 2},
        {2, "http://localhost:5173/room", 1},
        {1, "https://school.example.org/class", 0},  // the home address
        {2, "https://live.school.example.org/room", 0},
        {2, "http://school.example.org/class", 2},
        {2, "https://meet.google.com/abc-defg", 1},
        {1, "https://us02web.zoom.us/wc/1", 1},
        {1, "https://unrelated.example.com/", 2},
        {2, "https://file.zoomusercontent.com/x", 2},
        {3, "https://tenant." + kNet + "/live", 0},
        {4, "https://tenant." + kNet + "/live", 0},
        {0, "https://tenant." + kNet + "/live", 0},
        {6, "https://meet.google.com/abc-defg", 0},
    };
    json actions = json::array();
    for (const Case& c : cases) actions.push_back({{"do", "permission"}, {"kind", c.kind}, {"uri", c.uri}});
    UseScenario({{"pages", {{{"match", "https://page.test/"}, {"actions", actions}}}}});
    ReadyHost();
    OpenPage(L"https://page.test/", "permissionState", cases.size());
    const auto states = TraceOf("permissionState");
    ASSERT_EQ(states.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(states[i]["uri"], cases[i].uri);
        EXPECT_EQ(states[i]["kind"], cases[i].kind);
        EXPECT_EQ(states[i]["state"], cases[i].state) << cases[i].uri << " kind " << cases[i].kind;
    }
}

TEST_F(HostEvents, ANewWindowRequestNeverOpensAWindowAndOpensItsAddressHere) {
    UseScenario({{"pages",
                  {{{"match", "https://page.test/"},
                    {"actions",
                     {{{"do", "newWindow"}, {"uri", "https://other.example.com/doc"}},
                      {{"do", "newWindow"}},
                      {{"do", "newWindow"}, {"uri", "http://tenant." + kNet + "/plain"}}}}}}}});
    ReadyHost();
    OpenPage(L"https://page.test/", "newWindowRequested", 3);
    const auto requests = TraceOf("newWindowRequested");
    ASSERT_EQ(requests.size(), 3u);
    for (const json& request : requests) EXPECT_EQ(request["handled"], true);
    std::vector<std::string> navigated;
    for (const json& line : TraceOf("navigate")) navigated.push_back(line["uri"]);
    EXPECT_EQ(navigated, (std::vector<std::string>{"https://page.test/", "https://other.example.com/doc"}))
        << "no navigation for an empty address or an insecure platform address";
}

TEST_F(HostEvents, NavigateDropsPlainHttpAddressesOfThePlatformAndTheHome) {
    ReadyHost();
    struct Case {
        std::string uri;
        bool navigates;
    };
    const std::vector<Case> cases = {
        {"http://tenant." + kNet + "/x", false},
        {"HTTP://" + kNet + "/", false},
        {"http://school.example.org/page", false},
        {"https://tenant." + kNet + "/x", true},
        {"http://example.com/x", true},
        {"http://localhost:8080/", true},
        {"http://127.0.0.1/", true},
    };
    for (const Case& c : cases) host_->Navigate(Wide(c.uri));
    std::vector<std::string> navigated;
    for (const json& line : TraceOf("navigate")) navigated.push_back(line["uri"]);
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        if (c.navigates) expected.push_back(c.uri);
    }
    EXPECT_EQ(navigated, expected);
}

TEST_F(HostEvents, TheNavigationCallbackSeesTheAddressAndMayCancel) {
    std::vector<std::wstring> seen;
    host_ = std::make_unique<WebView::WebViewHost>();
    host_->onNavigationStarting = [&](const std::wstring& uri, bool& cancel) {
        seen.push_back(uri);
        cancel = uri.find(L"blocked") != std::wstring::npos;
    };
    std::vector<std::pair<bool, int>> completed;
    host_->onNavigationCompleted = [&](bool isSuccess, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        completed.emplace_back(isSuccess, static_cast<int>(status));
    };
    UseScenario({{"navigations", {{{"match", "unreachable"}, {"webErrorStatus", 6}}}}});
    ReadyHost();
    host_->Navigate(L"https://a.test/Blocked-not?x=blocked");
    host_->Navigate(L"https://a.test/open");
    host_->Navigate(L"https://unreachable.test/");
    ASSERT_TRUE(PumpUntil([&] { return completed.size() == 3; }));

    EXPECT_EQ(seen, (std::vector<std::wstring>{L"https://a.test/Blocked-not?x=blocked", L"https://a.test/open",
                                               L"https://unreachable.test/"}));
    const auto starts = TraceOf("navigationStarting");
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0]["cancelled"], true);
    EXPECT_EQ(starts[1]["cancelled"], false);
    // A cancelled navigation makes no request.
    for (const json& request : TraceOf("resourceRequest")) EXPECT_NE(request["uri"], starts[0]["uri"]);
    EXPECT_EQ(completed, (std::vector<std::pair<bool, int>>{{false, 14}, {true, 0}, {false, 6}}));
}

TEST_F(HostEvents, WithoutCallbacksNothingIsCancelled) {
    ReadyHost();
    host_->Navigate(L"https://a.test/blocked");
    ASSERT_TRUE(PumpUntilTraced("navigationCompleted"));
    EXPECT_EQ(TraceOf("navigationStarting")[0]["cancelled"], false);
    EXPECT_EQ(TraceOf("navigationCompleted")[0]["isSuccess"], true);
}

TEST_F(HostEvents, WebMessagesArriveAsTheirStringOrTheirJsonText) {
    std::vector<std::wstring> messages;
    host_ = std::make_unique<WebView::WebViewHost>();
    host_->onWebMessageReceived = [&](const std::wstring& message) { messages.push_back(message); };
    UseScenario({{"pages",
                  {{{"match", "https://page.test/"},
                    {"actions",
                     {{{"do", "postString"}, {"message", "requestPrint"}},
                      {{"do", "postJson"}, {"json", {{"action", "requestPrint"}, {"n", 1}}}},
                      {{"do", "postJson"}, {"json", 5}},
                      {{"do", "postJson"}, {"json", "btn_home"}},
                      {{"do", "postString"}, {"message", "\"quoted\" \u0646\u0635"}}}}}}}});
    ReadyHost();
    host_->Navigate(L"https://page.test/");
    ASSERT_TRUE(PumpUntil([&] { return messages.size() == 5; }));
    EXPECT_EQ(messages, (std::vector<std::wstring>{L"requestPrint", L"{\"action\":\"requestPrint\",\"n\":1}", L"5",
                                                   L"btn_home", L"\"quoted\" \u0646\u0635"}));
}

TEST_F(HostEvents, AnOwnerCallbackThatThrowsDoesNotStopLaterEvents) {
    int messages = 0;
    int navigations = 0;
    host_ = std::make_unique<WebView::WebViewHost>();
    host_->onWebMessageReceived = [&](const std::wstring&) {
        ++messages;
        throw std::runtime_error("owner failure");
    };
    host_->onNavigationStarting = [&](const std::wstring&, bool& cancel) {
        ++navigations;
        cancel = true;  // set before the throw: it stands
        throw std::runtime_error("owner failure");
    };
    host_->onNavigationCompleted = [](bool, COREWEBVIEW2_WEB_ERROR_STATUS) { throw 42; };
    host_->onWebResourceRequested = [](const std::wstring&, ICoreWebView2WebResourceRequestedEventArgs*) {
        throw std::bad_alloc();
    };
    UseScenario({{"pages",
                  {{{"match", "data:text/html"},
                    {"actions",
                     {{{"do", "postString"}, {"message", "a"}},
                      {{"do", "request"}, {"uri", "https://page.test/x.js"}},
                      {{"do", "postString"}, {"message", "b"}}}}}}}});
    ReadyHost();
    host_->NavigateToString(L"<p>page</p>");
    ASSERT_TRUE(PumpUntil([&] { return messages == 2; }));
    host_->Navigate(L"https://a.test/");
    ASSERT_TRUE(PumpUntilTraced("navigationCompleted", 2));
    EXPECT_EQ(static_cast<size_t>(navigations), TraceOf("navigationStarting").size());
    // The callback's cancel never reached the event arguments: the handler stopped at the exception.
    EXPECT_EQ(TraceOf("navigationStarting").back()["cancelled"], false);
}

TEST_F(HostEvents, HistoryReloadScriptsAndPageText) {
    ReadyHost();
    host_->GoBack();
    EXPECT_TRUE(TraceOf("goBack").empty()) << "nothing to go back to";
    host_->Navigate(L"https://a.test/one");
    ASSERT_TRUE(PumpUntilTraced("navigationCompleted", 1));
    host_->Navigate(L"https://a.test/two");
    ASSERT_TRUE(PumpUntilTraced("navigationCompleted", 2));
    host_->GoBack();
    ASSERT_EQ(TraceOf("goBack").size(), 1u);
    host_->Reload();
    EXPECT_EQ(TraceOf("reload").size(), 1u);
    host_->AddScriptOnDocumentCreated(L"window.kb = 1;");
    EXPECT_EQ(TraceOf("addScript").back()["script"], "window.kb = 1;");
    host_->NavigateToString(L"<html>\u062a</html>");
    EXPECT_EQ(TraceOf("navigateToString").back()["html"], Utf8(L"<html>\u062a</html>"));
}

TEST_F(HostEvents, WrappersDoNothingWithoutABrowser) {
    WebView::WebViewHost host;
    host.ApplyWebViewSettings();
    host.Navigate(L"https://a.test/");
    host.NavigateToString(L"<p/>");
    host.GoBack();
    host.Reload();
    host.AddScriptOnDocumentCreated(L"1");
    host.Resize(100, 100);
    host.RefreshBounds();
    host.SetVisible(true);
    host.NotifyParentWindowPositionChanged();
    EXPECT_EQ(host.SetupEventHandlers(), E_POINTER);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(HostEvents, ResizeIgnoresEmptySizesAndRefreshSkipsAMinimisedParent) {
    ReadyHost();
    const size_t before = TraceOf("bounds").size();
    host_->Resize(0, 0);
    host_->Resize(-5, 100);
    host_->Resize(100, 0);
    EXPECT_EQ(TraceOf("bounds").size(), before);
    host_->Resize(320, 240);
    EXPECT_EQ(TraceOf("bounds").back(),
              json({{"event", "bounds"}, {"left", 0}, {"top", 0}, {"right", 320}, {"bottom", 240}}));

    ShowWindow(parent_, SW_MINIMIZE);
    const size_t lines = Trace().size();
    host_->RefreshBounds();
    EXPECT_EQ(Trace().size(), lines);
    ShowWindow(parent_, SW_RESTORE);
    host_->RefreshBounds();
    const auto tail = Trace();
    ASSERT_GE(tail.size(), lines + 3);
    EXPECT_EQ(tail[tail.size() - 3]["event"], "bounds");
    EXPECT_EQ(tail[tail.size() - 3]["right"], 320);
    EXPECT_EQ(tail[tail.size() - 2], json({{"event", "visible"}, {"value", true}}));
    EXPECT_EQ(tail[tail.size() - 1]["event"], "notifyParentWindowPositionChanged");
}

}  // namespace
}  // namespace host_test
