// The resource filter: its three answers in order, the owner's callback, the cached pin check and the one report.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/fatal_error_report.h"
#include "edition_settings.h"
#include "host_fixture.h"
#include "platform/cert_pinning.h"
#include "recorded_report.h"

namespace host_test {
namespace {

using nlohmann::json;

const std::string kNet = Utf8(edition::kPlatformNetDomain);
// A pinned host whose pre-flight cannot connect: nothing listens on the discard port.
const std::string kPinnedOrigin = "https://127.0.0.1:9";
const std::string kSomePin = "gkerSRe3ZroSfMyo4/tR2PV05QFu2CB4WSItxhXgVP0=";

struct Answer {
    int status;
    std::string reason;
};

class ResourceFilter : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        SetPins({PinRule{L"127.0.0.1", {kSomePin}}});
    }
    void TearDown() override {
        SetPins({});
        HostTest::TearDown();
    }

    // Opens a page that requests each address in turn and waits until every request has passed the filter.
    void RequestAll(const std::vector<std::string>& uris) {
        json actions = json::array();
        for (const std::string& uri : uris) actions.push_back({{"do", "request"}, {"uri", uri}});
        UseScenario({{"pages", {{{"match", "https://tenant." + kNet + "/lesson"}, {"actions", actions}}}}});
        host_ = std::make_unique<WebView::WebViewHost>();
        host_->onWebResourceRequested = [this](const std::wstring& uri, ICoreWebView2WebResourceRequestedEventArgs*) {
            calledWith_.push_back(Utf8(uri));
            calledAt_.push_back(GetTickCount64());
        };
        ReadyHost();
        host_->Navigate(Wide("https://tenant." + kNet + "/lesson"));
        ASSERT_TRUE(PumpUntilTraced("resourceRequest", uris.size() + 1));
        PumpFor(50);
    }

    std::map<std::string, Answer> Answers() const {
        std::map<std::string, Answer> answers;
        for (const json& line : TraceOf("response")) {
            EXPECT_EQ(line["headers"], "Content-Type: text/plain") << line.dump();
            answers[line["uri"]] = {line["status"].get<int>(), line["reason"].get<std::string>()};
        }
        return answers;
    }

    std::vector<std::string> calledWith_;
    std::vector<ULONGLONG> calledAt_;
};

TEST_F(ResourceFilter, AnswersInsecurePlatformRequestsAndServiceWorkerScriptsItselfAndPassesTheRest) {
    struct Case {
        std::string uri;
        int status;  // 0: no answer, the request goes out
        const char* reason;
        bool callback;
    };
    const std::vector<Case> cases = {
        {"http://tenant." + kNet + "/app.js", 403, "HTTPS required", false},
        {"http://school.example.org/app.js", 403, "HTTPS required", false},  // the home address's host
        // The insecure rule comes first, also for a service-worker path.
        {"http://tenant." + kNet + "/front/sw.js", 403, "HTTPS required", false},
        {"https://cdn.example.com/front/sw.js", 404, "Not Found", false},
        {"http://other.example.com/FRONT/SW.JS", 404, "Not Found", false},
        {"https://tenant." + kNet + "/Select-Tenants-SW.js?v=3", 404, "Not Found", false},
        {"https://tenant." + kNet + "/front/Workbox-4a1b.js", 404, "Not Found", false},
        // No pin check for a service-worker script, even of a pinned host.
        {kPinnedOrigin + "/front/sw.js", 404, "Not Found", false},
        {"http://cdn.example.com/lib.js", 0, "", true},
        {"https://CDN.Example.com/Lib.JS", 0, "", true},  // an unpinned host passes without traffic
        {"http://localhost:3000/dev.js", 0, "", true},
        // Plain http of a pinned host: no pin check.
        {"http://127.0.0.1:9/plain.js", 0, "", true},
    };
    std::vector<std::string> uris;
    for (const Case& c : cases) uris.push_back(c.uri);
    RequestAll(uris);

    const auto answers = Answers();
    std::vector<std::string> expectedCalls = {"https://tenant." + kNet + "/lesson"};  // the document itself
    for (const Case& c : cases) {
        const auto it = answers.find(c.uri);
        if (c.status == 0) {
            EXPECT_EQ(it, answers.end()) << c.uri << " was answered " << (it == answers.end() ? 0 : it->second.status);
        } else {
            ASSERT_NE(it, answers.end()) << c.uri;
            EXPECT_EQ(it->second.status, c.status) << c.uri;
            EXPECT_EQ(it->second.reason, c.reason) << c.uri;
        }
        if (c.callback) expectedCalls.push_back(c.uri);
    }
    // The callback sees the address as the page wrote it, in the page's order.
    EXPECT_EQ(calledWith_, expectedCalls);
    EXPECT_TRUE(RecordedReports().empty());
}

TEST_F(ResourceFilter, TheOwnerCallbackMayChangeTheRequest) {
    UseScenario({{"pages",
                  {{{"match", "https://page.test/"},
                    {"actions", {{{"do", "request"}, {"uri", "https://www.youtube.com/embed/x"}}}}}}}});
    host_ = std::make_unique<WebView::WebViewHost>();
    host_->onWebResourceRequested = [](const std::wstring& uri, ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (uri.find(L"youtube") == std::wstring::npos) return;
        ComPtr<ICoreWebView2WebResourceRequest> request;
        ComPtr<ICoreWebView2HttpRequestHeaders> headers;
        args->get_Request(request.Put());
        request->get_Headers(headers.Put());
        headers->SetHeader(L"Referer", L"https://school.example.org");
    };
    ReadyHost();
    host_->Navigate(L"https://page.test/");
    ASSERT_TRUE(PumpUntilTraced("setHeader"));
    const auto set = TraceOf("setHeader");
    EXPECT_EQ(set[0]["uri"], "https://www.youtube.com/embed/x");
    EXPECT_EQ(set[0]["value"], "https://school.example.org");
}

TEST_F(ResourceFilter, AResponseThatCannotBeCreatedLeavesTheRequestAsItWas) {
    UseScenario({{"failures", {{"CreateWebResourceResponse", "0x8007000E"}}},
                 {"pages",
                  {{{"match", "https://page.test/"},
                    {"actions",
                     {{{"do", "request"}, {"uri", "http://tenant." + kNet + "/a.js"}},
                      {{"do", "request"}, {"uri", "https://x.test/front/sw.js"}}}}}}}});
    ReadyHost();
    host_->Navigate(L"https://page.test/");
    ASSERT_TRUE(PumpUntilTraced("resourceRequest", 3));
    PumpFor(50);
    EXPECT_TRUE(TraceOf("response").empty());
}

// Event arguments made by hand, for the cases the runtime never produces.
class FakeRequest final : public ICoreWebView2WebResourceRequest {
public:
    explicit FakeRequest(const wchar_t* uri) : uri_(uri) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (!uri_) return E_FAIL;
        const size_t bytes = (wcslen(uri_) + 1) * sizeof(wchar_t);
        *uri = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        std::memcpy(*uri, uri_, bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

private:
    const wchar_t* uri_;
};

class FakeArgs final : public ICoreWebView2WebResourceRequestedEventArgs {
public:
    FakeArgs(ICoreWebView2WebResourceRequest* request, HRESULT requestResult)
        : request_(request), requestResult_(requestResult) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        *request = request_;
        if (request_) request_->AddRef();
        return requestResult_;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse*) override {
        ++responsesSet;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
        return S_OK;
    }
    int responsesSet = 0;

private:
    ICoreWebView2WebResourceRequest* request_;
    HRESULT requestResult_;
};

TEST_F(ResourceFilter, WithoutARequestOrAnAddressOrAnEnvironment) {
    WebView::WebViewHost host;  // no environment: nothing can be answered
    int callbacks = 0;
    host.onWebResourceRequested = [&](const std::wstring&, ICoreWebView2WebResourceRequestedEventArgs*) {
        ++callbacks;
    };

    EXPECT_EQ(host.OnWebResourceRequested(nullptr), E_FAIL);
    FakeArgs noRequest(nullptr, S_OK);
    EXPECT_EQ(host.OnWebResourceRequested(&noRequest), E_FAIL);
    FakeRequest some(L"https://a.test/");
    FakeArgs failedRequest(&some, E_FAIL);
    EXPECT_EQ(host.OnWebResourceRequested(&failedRequest), E_FAIL);

    FakeRequest noUri(nullptr);
    FakeArgs noUriArgs(&noUri, S_OK);
    EXPECT_EQ(host.OnWebResourceRequested(&noUriArgs), S_OK);
    EXPECT_EQ(callbacks, 0);

    const std::wstring insecure = Wide("http://tenant." + kNet + "/a.js");
    for (const std::wstring& uri : {insecure, std::wstring(L"https://x.test/front/sw.js")}) {
        FakeRequest request(uri.c_str());
        FakeArgs args(&request, S_OK);
        EXPECT_EQ(host.OnWebResourceRequested(&args), S_OK);
        EXPECT_EQ(args.responsesSet, 0);
    }
    EXPECT_EQ(callbacks, 0);
}

// One test for the whole pin-failure path: the report is once per process.
TEST_F(ResourceFilter, AFailedPinCheckIsBlockedAndReportedOnceHalfASecondLater) {
    ASSERT_FALSE(WebView::PinFailureReported());
    ASSERT_FALSE(FatalReportAnnounced());
    // The last two have no strict host: port 0 and an empty host fail the check as well.
    RequestAll({kPinnedOrigin + "/a.js", kPinnedOrigin + "/b.js", "https://user@127.0.0.1:9/c.js",
                "https://exa_mple.test/d.js"});
    EXPECT_TRUE(WebView::PinFailureReported());
    // Announced before the worker's wait, so a shutdown meanwhile leaves the end of the process to the report.
    EXPECT_TRUE(FatalReportAnnounced());

    const auto answers = Answers();
    const std::vector<std::string> blocked = {kPinnedOrigin + "/a.js", kPinnedOrigin + "/b.js",
                                              "https://user@127.0.0.1:9/c.js", "https://exa_mple.test/d.js"};
    for (const std::string& uri : blocked) {
        const auto it = answers.find(uri);
        ASSERT_NE(it, answers.end()) << uri;
        EXPECT_EQ(it->second.status, 403) << uri;
        EXPECT_EQ(it->second.reason, "Blocked") << uri;
    }
    ASSERT_EQ(calledWith_.size(), 5u) << "the owner's callback runs before the pin check";
    ASSERT_EQ(calledWith_[1], kPinnedOrigin + "/a.js");
    const ULONGLONG firstFailure = calledAt_[1];

    ASSERT_TRUE(WaitForReports(1, 5000));
    Sleep(1000);
    const auto reports = RecordedReports();
    ASSERT_EQ(reports.size(), 1u) << "four failures, one report";
    const RecordedReport& report = reports[0];
    EXPECT_EQ(report.code, "MITM_PIN_127.0.0.1");
    EXPECT_EQ(report.caption, kPinFailureCaption);
    EXPECT_EQ(report.englishText, kPinFailureEnglish);
    EXPECT_EQ(report.arabicText, kPinFailureArabic);
    EXPECT_NE(report.threadId, GetCurrentThreadId());
    // The worker waits 500 ms after the first failure (the tick counter's steps allowed for).
    EXPECT_GE(report.tick, firstFailure + 470);
    EXPECT_LT(report.tick, firstFailure + 2000);
}

}  // namespace
}  // namespace host_test
