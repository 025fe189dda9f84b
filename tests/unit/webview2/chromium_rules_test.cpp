// The pure rules of the stand-in's Chromium backend: its start (arguments, host rules, quoting) and the mapping of
// DevTools values to the WebView2 API.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview2/standin/cdp_mapping.h"
#include "webview2/standin/chromium_launch.h"

namespace {

using standin::ChromiumLaunch;

TEST(ChromiumLaunchRules, HostRulesMapEveryNameOfWellFormedLines) {
    const struct {
        const char* hosts;
        const char* rules;
    } cases[] = {
        {"127.4.5.6 a.test b.test\n", "MAP a.test 127.4.5.6,MAP b.test 127.4.5.6"},
        {"# comment\n\n127.0.0.9\tx.test # trailing\r\n::1 y.test\n", "MAP x.test 127.0.0.9,MAP y.test ::1"},
        // A rule separator or blank inside a name or address would change Chromium's whole rule list.
        {"127.0.0.1 ok.test bad,name.test\n1.2.3.4,MAP z 5.6.7.8 evil.test\n", "MAP ok.test 127.0.0.1"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(standin::HostResolverRules(c.hosts), c.rules) << c.hosts;
}

TEST(ChromiumLaunchRules, SplitsCommandLinesAsWindowsDoes) {
    const struct {
        const wchar_t* line;
        std::vector<std::wstring> arguments;
    } cases[] = {
        {L"--a --b=1", {L"--a", L"--b=1"}},
        {L"  --x=\"two words\"  --y ", {L"--x=two words", L"--y"}},
        {L"--q=\\\"quoted\\\" c:\\path\\", {L"--q=\"quoted\"", L"c:\\path\\"}},
        {L"\"\"", {L""}},
        {L"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(standin::SplitArguments(c.line), c.arguments);
}

TEST(ChromiumLaunchRules, ArgumentsKeepTheBrowserHeadlessOnItsPipeAndPassTheRestThrough) {
    ChromiumLaunch launch;
    launch.profile = "/data/EBWebView";
    launch.hostsText = "127.0.0.2 a.test\n";
    launch.trustedSpki = "AAA=,BBB=";
    launch.language = "ar";
    launch.browserArguments =
        L"--autoplay-policy=no-user-gesture-required --user-data-dir=/elsewhere --remote-debugging-port=9222 "
        L"--headless=old --standin-exit-delay-ms=5 plain --lang=fr";
    launch.extraArguments = L"--allow-running-insecure-content --user-data-dir=/extra";
    const std::vector<std::string> arguments = standin::ChromiumArguments(launch);
    auto has = [&](const std::string& argument) {
        return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    };
    for (const char* expected : {"--headless=new", "--remote-debugging-pipe", "--user-data-dir=/data/EBWebView",
                                 "--host-resolver-rules=MAP a.test 127.0.0.2",
                                 "--ignore-certificate-errors-spki-list=AAA=,BBB=", "--lang=ar",
                                 "--autoplay-policy=no-user-gesture-required", "--lang=fr",
                                 "--allow-running-insecure-content"})
        EXPECT_TRUE(has(expected)) << expected;
    for (const char* refused : {"--user-data-dir=/extra", "--user-data-dir=/elsewhere", "--remote-debugging-port=9222",
                                "--headless=old",
                                "--standin-exit-delay-ms=5", "plain"})
        EXPECT_FALSE(has(refused)) << refused;

    launch.hostsText.clear();
    launch.trustedSpki.clear();
    for (const std::string& argument : standin::ChromiumArguments(launch)) {
        EXPECT_NE(argument.rfind("--host-resolver-rules", 0), 0u);
        EXPECT_NE(argument.rfind("--ignore-certificate-errors-spki-list", 0), 0u);
    }
}

TEST(ChromiumLaunchRules, QuotingSurvivesQuotesAndBackslashes) {
    EXPECT_EQ(standin::QuoteShellWord("it's"), "'it'\\''s'");
    EXPECT_EQ(standin::QuoteShellWord(""), "''");
    for (const std::wstring& word : {std::wstring(L"a b"), std::wstring(L"say \"hi\""), std::wstring(L"end\\"),
                                     std::wstring(L"\\\\server\\\"x\""), std::wstring()}) {
        const std::vector<std::wstring> back = standin::SplitArguments(L"first " + standin::QuoteWindowsArgument(word));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[1], word);
    }
}

TEST(ChromiumLaunchRules, ShellScriptMakesBothPipesThenBecomesChromiumOnThem) {
    ChromiumLaunch launch;
    launch.chromium = "/usr/lib/chromium/chromium";
    launch.profile = "/p";
    launch.pipeIn = "/d/x.in";
    launch.pipeOut = "/d/x.out";
    launch.log = "/d/log";
    const std::string script = standin::ChromiumShellScript(launch);
    // Both ends are held and the marker written before Chromium starts on them.
    EXPECT_EQ(script.rfind("mkfifo -m 600 '/d/x.in' '/d/x.out' && exec 3<'/d/x.in' 4>'/d/x.out' && "
                           "rm -f '/d/x.in' '/d/x.out' && printf '+' >&4 && exec '/usr/lib/chromium/chromium' ",
                           0),
              0u);
    EXPECT_EQ(standin::kPipeReadyMarker, '+');
    EXPECT_NE(script.find(" 2>>'/d/log' </dev/null >/dev/null"), std::string::npos);
}

TEST(CdpMapping, NetErrorsBecomeWebErrorStatuses) {
    const struct {
        const char* text;
        COREWEBVIEW2_WEB_ERROR_STATUS status;
    } cases[] = {
        {"net::ERR_NAME_NOT_RESOLVED", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
        {"net::ERR_CONNECTION_REFUSED", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
        {"net::ERR_CONNECTION_TIMED_OUT", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
        {"net::ERR_ABORTED", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
        {"net::ERR_CERT_DATE_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED},
        {"net::ERR_CERT_AUTHORITY_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID},
        {"net::ERR_SSL_PROTOCOL_ERROR", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID},
        {"net::ERR_TOO_MANY_REDIRECTS", COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED},
        {"net::ERR_SOMETHING_NEW", COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN},
        {"", COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(standin::WebErrorStatusFromNetError(c.text), c.status) << c.text;
}

TEST(CdpMapping, ResourceTypesBecomeContexts) {
    const struct {
        const char* type;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    } cases[] = {
        {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
        {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
        {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
        {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
        {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {"Preflight", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER},
        {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER},
    };
    for (const auto& c : cases) EXPECT_EQ(standin::ContextFromResourceType(c.type), c.context) << c.type;
}

TEST(CdpMapping, ResponseHeaderTextBecomesEntries) {
    const nlohmann::json entries =
        standin::HeaderEntries(L"Content-Type: text/plain\r\nX-Empty:\nno colon here\n: no name\nX-Two:  a: b\r\n");
    EXPECT_EQ(entries, nlohmann::json::parse(R"([{"name":"Content-Type","value":"text/plain"},
        {"name":"X-Empty","value":""},{"name":"X-Two","value":"a: b"}])"));
    EXPECT_EQ(standin::HeaderEntries(L""), nlohmann::json::array());
}

TEST(CdpMapping, ScriptResultsAreJsonAndUndefinedIsNull) {
    EXPECT_EQ(standin::ScriptResultJson({{"type", "number"}, {"value", 42}}), "42");
    EXPECT_EQ(standin::ScriptResultJson({{"type", "string"}, {"value", "a\"b"}}), "\"a\\\"b\"");
    EXPECT_EQ(standin::ScriptResultJson({{"type", "object"}, {"value", {{"k", {1, 2}}}}}), "{\"k\":[1,2]}");
    EXPECT_EQ(standin::ScriptResultJson({{"type", "undefined"}}), "null");
    EXPECT_EQ(standin::ScriptResultJson(nullptr), "null");
}

TEST(CdpMapping, VirtualKeysBecomeDomKeys) {
    const struct {
        unsigned virtualKey;
        bool shift;
        const char* key;
        const char* code;
    } cases[] = {
        {0x0D, false, "Enter", "Enter"}, {0x25, false, "ArrowLeft", "ArrowLeft"}, {0x1B, false, "Escape", "Escape"},
        {'A', false, "a", "KeyA"},       {'A', true, "A", "KeyA"},                {'7', false, "7", "Digit7"},
        {'7', true, "", ""},             {0xBA, false, "", ""},
    };
    for (const auto& c : cases) {
        const standin::DomKey key = standin::DomKeyFromVirtualKey(c.virtualKey, c.shift);
        EXPECT_EQ(key.key, c.key) << c.virtualKey;
        EXPECT_EQ(key.code, c.code) << c.virtualKey;
    }
}

}  // namespace
