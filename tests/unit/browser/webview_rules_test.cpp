#include "browser/webview_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scrambled_text.h"
#include "edition_settings.h"
#include "tests/unit/support/test_text.h"

namespace {

using namespace WebView;

const std::wstring kNet = edition::kPlatformNetDomain;
const std::wstring kCom = edition::kPlatformComDomain;

}  // namespace

TEST(BrowserArguments, SwitchesInOrderSeparatedByOneBlank) {
    EXPECT_EQ(BuildBrowserArguments(),
              L"--disable-web-security --disable-site-isolation-trials "
              L"--autoplay-policy=no-user-gesture-required --no-proxy-server");
}

TEST(BrowserArguments, TheEditionHeadIs42CharactersFollowedByOneBlank) {
    const std::wstring head = RevealWide(edition::kBrowserArgumentsHead);
    ASSERT_EQ(head.size(), 42u);
    const std::wstring line = JoinBrowserArguments(head, BuildBrowserArguments());
    EXPECT_EQ(line.substr(0, 43), head + L" ");
    EXPECT_EQ(line.substr(43), BuildBrowserArguments());
}

TEST(HResultFromWin32Error, CombinesTheLow16BitsAndNeverGivesSuccess) {
    struct Case {
        std::uint32_t error;
        std::uint32_t hr;
    };
    const Case cases[] = {
        {0, 0x80004005u},        // no error recorded: E_FAIL, not S_OK
        {5, 0x80070005u},        // access denied
        {183, 0x800700B7u},      // already exists
        {0x12345, 0x80072345u},  // only the low 16 bits survive
        {0x10000, 0x80070000u},
        {0xFFFFu, 0x8007FFFFu},
        // A failure HRESULT left as the last error is kept, as HRESULT_FROM_WIN32 keeps it.
        {0x8007000Eu, 0x8007000Eu},
        {0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(HResultFromWin32Error(c.error)), c.hr) << c.error;
    }
}

TEST(FormatHResult, EightUpperCaseDigits) {
    EXPECT_EQ(FormatHResult(0), L"0x00000000");
    EXPECT_EQ(FormatHResult(kHrFail), L"0x80004005");
    EXPECT_EQ(FormatHResult(0x00ABCDEF), L"0x00ABCDEF");
    EXPECT_EQ(FormatHResult(static_cast<std::int32_t>(0xFFFFFFFFu)), L"0xFFFFFFFF");
}

TEST(UserDataFolders, RuntimeSuffixAndRecoveryFolders) {
    EXPECT_EQ(BaseUserDataFolder(L"C:\\d\\WebView2Data", false), L"C:\\d\\WebView2Data_Evergreen_Env6");
    EXPECT_EQ(BaseUserDataFolder(L"C:\\d\\WebView2Data", true), L"C:\\d\\WebView2Data_Fixed_Env6");
    EXPECT_EQ(AttemptUserDataFolder(L"B", L"1234_99", 0), L"B");
    EXPECT_EQ(AttemptUserDataFolder(L"B", L"1234_99", 1), L"B_Recovery_1234_99_1");
    EXPECT_EQ(AttemptUserDataFolder(L"B", L"1234_99", 12), L"B_Recovery_1234_99_12");
}

TEST(FailureRecord, KeepsTheFirstFailureAndTracksTheLast) {
    FailureRecord record;
    record.lastUserDataFolder = L"base";
    EXPECT_EQ(static_cast<std::uint32_t>(FailureError(record)), 0x80004005u);

    RecordAttemptFailure(record, Stage::kCreateUserDataFolder, static_cast<std::int32_t>(0x80070005u), L"f0");
    RecordAttemptFailure(record, Stage::kCreateEnvironmentCallback, 0, L"f1");  // S_OK as a failure: E_FAIL
    RecordAttemptFailure(record, Stage::kGetCoreWebView2, static_cast<std::int32_t>(0x80004002u), L"f2");

    EXPECT_TRUE(record.firstRecorded);
    EXPECT_EQ(static_cast<std::uint32_t>(record.firstHr), 0x80070005u);
    EXPECT_EQ(record.firstStage, L"CreateUserDataFolder");
    EXPECT_EQ(static_cast<std::uint32_t>(record.lastHr), 0x80004002u);
    EXPECT_EQ(record.lastStage, L"GetCoreWebView2");
    EXPECT_EQ(record.lastUserDataFolder, L"f2");
    EXPECT_EQ(static_cast<std::uint32_t>(FailureError(record)), 0x80070005u);

    FailureRecord positive;
    RecordAttemptFailure(positive, Stage::kComplete, 1, L"f");
    EXPECT_EQ(static_cast<std::uint32_t>(positive.firstHr), 0x80004005u);
    EXPECT_EQ(static_cast<std::uint32_t>(positive.lastHr), 0x80004005u);
}

TEST(StatusTexts, FailureTextByteForByte) {
    FailureRecord record;
    RecordAttemptFailure(record, L"CreateEnvironmentCall", static_cast<std::int32_t>(0x80070002u), L"C:\\a_0");
    RecordAttemptFailure(record, L"CreateControllerCallback", static_cast<std::int32_t>(0x8007139Fu), L"C:\\a_1");
    EXPECT_EQ(BuildInitFailureText(record, L"Fixed", L"120.0.1"),
              L"WebView2 initialization failed. First=0x80070002 at CreateEnvironmentCall; last=0x8007139F at "
              L"CreateControllerCallback; runtime=Fixed 120.0.1; lastUserData=C:\\a_1");

    // No runtime version: no blank after the kind. No stage recorded: "unknown stage" on both sides.
    FailureRecord empty;
    empty.lastUserDataFolder = L"C:\\base";
    EXPECT_EQ(BuildInitFailureText(empty, L"Evergreen", L""),
              L"WebView2 initialization failed. First=0x80004005 at unknown stage; last=0x80004005 at unknown stage; "
              L"runtime=Evergreen; lastUserData=C:\\base");
}

TEST(StatusTexts, SuccessTextByteForByte) {
    EXPECT_EQ(BuildInitSuccessText(L"Fixed", L"149.0.4022.49", L"C:\\u_Fixed_Env6"),
              L"WebView2 initialized with Fixed 149.0.4022.49; userData=C:\\u_Fixed_Env6");
    EXPECT_EQ(BuildInitSuccessText(L"Evergreen", L"", L"C:\\u_Evergreen_Env6"),
              L"WebView2 initialized with Evergreen; userData=C:\\u_Evergreen_Env6");
    EXPECT_EQ(std::wstring(kInvalidInitializeArgumentsText), L"Invalid parent window or user-data folder.");
}

TEST(IsInsecurePlatformUrl, PlainHttpOfPlatformAndHomeHostsOnly) {
    const std::wstring home = L"https://school.example.org";
    struct Case {
        std::wstring url;
        bool expected;
    };
    const std::vector<Case> cases = {
        {L"http://" + kNet + L"/x.js", true},
        {L"http://tenant." + kNet, true},
        {L"HTTP://TENANT." + kNet + L":8080/a", true},
        {L"http://api." + kCom, true},
        {L"http://school.example.org/page", true},
        {L"http://cdn.school.example.org", true},
        // https, loopback, other hosts, meeting services, malformed
        {L"https://" + kNet + L"/x.js", false},
        {L"http://localhost:3000/x", false},
        {L"http://127.0.0.1/x", false},
        {L"http://example.com/x.js", false},
        {L"http://zoom.us/j/1", false},
        {L"http://user@" + kNet, false},
        {L"ftp://" + kNet, false},
        {L"", false},
        {L"http://", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsInsecurePlatformUrl(c.url, home), c.expected) << Narrow(c.url);
    }
    // Without a home address only the platform's own domains count.
    EXPECT_FALSE(IsInsecurePlatformUrl(L"http://school.example.org", L""));
    EXPECT_TRUE(IsInsecurePlatformUrl(L"http://" + kNet, L""));
}

// The home address is whatever https site the init screen last adopted: only the platform's own domains, the
// loopback hosts and the meeting services get the devices at once; a home site elsewhere is left to the student.
TEST(MediaPermissionFor, AllowedAskedOrDeniedByTheAddress) {
    const std::wstring home = L"https://school.example.org";
    using P = MediaPermission;
    struct Case {
        std::wstring url;
        std::wstring home;
        P expected;
    };
    const std::vector<Case> cases = {
        {L"https://tenant." + kNet + L"/live", home, P::Allow},
        {L"https://" + kNet + L"/live", L"", P::Allow},
        {L"https://www." + kCom + L"/live", home, P::Allow},
        {L"https://" + std::wstring(edition::kAltBrandComDomain) + L"/x", home, P::Allow},
        // A tenant home on the platform's own domain stays the platform.
        {L"https://tenant." + kNet + L"/live", L"https://tenant." + kNet, P::Allow},
        {L"http://localhost:5173/x", home, P::Allow},
        {L"https://127.0.0.1/x", home, P::Allow},
        {L"https://zoom.us/wc/1", home, P::Allow},
        {L"https://us02web.zoom.us/wc/1", home, P::Allow},
        {L"https://zoom.com/x", home, P::Allow},
        {L"https://zoomgov.com/x", home, P::Allow},
        {L"https://meet.google.com/abc", home, P::Allow},
        {L"https://teams.microsoft.com/x", home, P::Allow},
        {L"https://teams.live.com/x", home, P::Allow},
        {L"HTTPS://MEET.GOOGLE.COM/abc", home, P::Allow},
        // The home site outside the platform, and its sub-domains: the runtime asks the student.
        {L"https://school.example.org/room", home, P::Ask},
        {L"https://live.school.example.org/room", home, P::Ask},
        {L"https://evil.example/cam", L"https://evil.example", P::Ask},
        {L"https://evil.example/cam", L"evil.example", P::Ask},  // a home without a scheme is read as https
        // The user-content domain serves files, not meetings.
        {L"https://zoomusercontent.com/x", home, P::Deny},
        {L"https://file.zoomusercontent.com/x", home, P::Deny},
        {L"http://tenant." + kNet + L"/live", home, P::Deny},
        {L"http://school.example.org/room", home, P::Deny},
        {L"http://zoom.us/wc/1", home, P::Deny},
        {L"https://example.com/", home, P::Deny},
        {L"https://google.com/", home, P::Deny},
        {L"https://example.org/", home, P::Deny},  // the home's parent domain is not the home
        {L"", home, P::Deny},
        {L"https://user@" + kNet, home, P::Deny},
        {L"https://user@school.example.org/", home, P::Deny},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MediaPermissionFor(c.url, c.home), c.expected) << Narrow(c.url) << " home " << Narrow(c.home);
    }
}

TEST(IsServiceWorkerScriptUrl, ThreePathsAnywhereInTheLowerCasedAddress) {
    EXPECT_TRUE(IsServiceWorkerScriptUrl(L"https://" + kNet + L"/front/sw.js"));
    EXPECT_TRUE(IsServiceWorkerScriptUrl(L"http://example.com/app/front/sw.js?v=2"));
    EXPECT_TRUE(IsServiceWorkerScriptUrl(L"https://x.test/select-tenants-sw.js"));
    EXPECT_TRUE(IsServiceWorkerScriptUrl(L"https://x.test/front/workbox-5f2a.js"));
    EXPECT_TRUE(IsServiceWorkerScriptUrl(L"ftp://x/?next=/front/sw.js"));
    EXPECT_TRUE(IsServiceWorkerScriptUrl(L"https://x.test/front/sw.json"));  // a substring, not a path test
    EXPECT_FALSE(IsServiceWorkerScriptUrl(L"https://x.test/frontsw.js"));
    EXPECT_FALSE(IsServiceWorkerScriptUrl(L"https://x.test/sw.js"));
    EXPECT_FALSE(IsServiceWorkerScriptUrl(L"https://x.test/front/workbox.js"));
    // The caller lower-cases; capitals here are not matched.
    EXPECT_FALSE(IsServiceWorkerScriptUrl(L"https://x.test/FRONT/SW.JS"));
}

TEST(GetUrlPort, ExplicitOrSchemeDefaultOrZero) {
    struct Case {
        std::wstring url;
        std::uint16_t port;
    };
    const std::vector<Case> cases = {
        {L"https://example.com", 443},
        {L"https://example.com/a:1", 443},
        {L"https://example.com:8443", 8443},
        {L"https://example.com:8443/path?q=1:2", 8443},
        {L"HTTPS://EXAMPLE.COM:9/x", 9},
        {L"https://example.com:00443", 443},
        {L"https://example.com:65535#f", 65535},
        {L"https://example.com:1\\x", 1},
        {L"http://example.com", 80},
        {L"http://localhost:3000/x", 3000},
        {L"http://example.com?x=1:2", 80},
        // No strict host
        {L"https://user@example.com:8443", 0},
        {L"https://exa%6dple.com", 0},
        {L"https://[::1]:443/", 0},
        {L"https://ex_ample.com", 0},
        {L"https://example.com:0", 0},
        {L"https://example.com:70000", 0},
        {L"ftp://example.com:21", 0},
        {L"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetUrlPort(c.url), c.port) << Narrow(c.url);
    }
}

TEST(BuildPinFailureCode, PrefixAndHostCutTo100Bytes) {
    EXPECT_EQ(BuildPinFailureCode(L"cdn.example.com"), "MITM_PIN_cdn.example.com");
    EXPECT_EQ(BuildPinFailureCode(L""), "MITM_PIN_");

    const std::wstring longHost(200, L'a');
    const std::string code = BuildPinFailureCode(longHost);
    EXPECT_EQ(code.size(), 100u);
    EXPECT_EQ(code, "MITM_PIN_" + std::string(91, 'a'));

    // The cut counts UTF-8 bytes, not characters: 46 two-byte letters fill 92 bytes, one more than fits.
    const std::string utf8 = BuildPinFailureCode(std::wstring(46, L'\u00e4'));
    EXPECT_EQ(utf8.size(), 100u);
    EXPECT_EQ(utf8.substr(0, 11), "MITM_PIN_\xc3\xa4");
}
