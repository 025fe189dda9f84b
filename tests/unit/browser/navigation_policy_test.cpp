#include "browser/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/support/test_text.h"

namespace {

// A content host and a home host outside every allow-list entry, so each case shows which rule lets it through.
const std::wstring kContent = L"https://docs.school-files.org/course/unit1/reader";
const std::wstring kHome = L"https://orvel-quint.tenant-site.org";

struct Case {
    const wchar_t* what;
    std::wstring target;
    std::wstring content;
    std::wstring type;
    std::wstring home;
    bool allowed;
};

const std::wstring kYouTubeContent = L"https://www.youtube.com/embed/xyz";
const std::wstring kZoomContent = L"https://us05web.zoom.us/j/9";
const std::wstring kVideoContent = L"https://vz-1.b-cdn.net/v";

// The player made no generated page.
bool Allowed(const Case& c) {
    return IsPlayerNavigationAllowed(c.target, c.content, c.type, c.home, L"");
}

}  // namespace

TEST(NavigationPolicy, RulesInOrderWithTheirEdges) {
    const Case cases[] = {
        // Rule 1: about:blank exactly; with a fragment it is an ordinary address without a host.
        {L"about:blank", L"about:blank", kContent, L"pdf", kHome, true},
        {L"about:blank with a fragment", L"about:blank#top", kContent, L"pdf", kHome, false},
        {L"about:srcdoc is not blank", L"about:srcdoc", kContent, L"pdf", kHome, false},
        // Rule 2: query and fragment ignored on both sides, the rest exact.
        {L"content with another query", kContent + L"?page=2", kContent + L"?page=1", L"pdf", L"", true},
        {L"content with a fragment", kContent + L"#p3", kContent, L"pdf", L"", true},
        {L"content, path in capitals", L"https://docs.school-files.org/COURSE/unit1/reader", kContent, L"pdf",
         L"", true},  // still the content site (rule 7)
        {L"empty bases are equal", L"?x", L"#y", L"pdf", L"", true},
        // Rules 4 and 5: Zoom to Zoom, YouTube to YouTube, only when the content is of that service.
        {L"zoom content to another zoom room", L"https://us02web.zoom.us/j/1", L"https://us05web.zoom.us/j/9",
         L"zoom", L"", true},
        {L"youtube content to youtu.be", L"https://youtu.be/abc", L"https://www.youtube.com/embed/xyz",
         L"url_direct", L"", true},
        // Rule 6: the home site and its sub-domains; a home without "://" gives no host.
        {L"home sub-domain", L"https://media.orvel-quint.tenant-site.org/a", kContent, L"pdf", kHome, true},
        {L"home's registered domain", L"https://www.tenant-site.org/", kContent, L"pdf", kHome, true},
        {L"home without scheme allows nothing", L"https://www.tenant-site.org/", kContent, L"pdf",
         L"orvel-quint.tenant-site.org", false},
        // Rule 7: same last two labels as the content host, whatever lies before; no public-suffix list.
        {L"content's sibling sub-domain", L"https://cdn.school-files.org/x.js", kContent, L"pdf", L"", true},
        {L"two-label public suffix counts as one site", L"https://evil.co.uk/", L"https://school.co.uk/doc",
         L"pdf", L"", true},
        {L"IPv4 with the same two last numbers", L"https://10.9.1.2/page", L"https://192.168.1.2/doc", L"pdf",
         L"", true},
        {L"IPv4 with other last numbers", L"https://10.9.1.3/page", L"https://192.168.1.2/doc", L"pdf", L"",
         false},
        {L"host case does not matter", L"https://CDN.School-Files.ORG/x", kContent, L"pdf", L"", true},
        {L"port is no part of the host", L"https://cdn.school-files.org:8443/x", kContent, L"pdf", L"", true},
        // Rule 8: below the content address; case matters in the path. Addresses without a host, so no site rule applies.
        {L"prefix without slash is not below", L"file:///course/unit10", L"file:///course/unit1", L"pdf", L"",
         false},
        {L"below, capital path, no host", L"file:///Course/unit1/p2", L"file:///course/unit1", L"pdf", L"",
         false},
        {L"below, same path, no host", L"file:///course/unit1/p2", L"file:///course/unit1", L"pdf", L"", true},
        // Rule 9: the allow-list, with a dot before the entry.
        {L"allow-list entry", L"https://vimeo.com/123", kContent, L"pdf", L"", true},
        {L"allow-list sub-domain", L"https://player.vimeo.com/v/1", kContent, L"pdf", L"", true},
        {L"suffix without a dot", L"https://notvimeo.com/", kContent, L"pdf", L"", false},
        {L"platform domain", L"https://kembra-net.test/select-tenants", kContent, L"pdf", L"", true},
        {L"user information lends no host", L"https://vimeo.com@evil.example/", kContent, L"pdf", L"", false},
        // Rule 10: family by content type; family A by substring, family B likewise.
        {L"family A for url_direct", L"https://vz-2.b-cdn.net.evil.example/x", L"https://vz-1.b-cdn.net/v",
         L"url_direct", L"", true},
        {L"family A for video", L"https://iframe.mediadelivery.net.cdn-x.example/e",
         L"https://vz-1.b-cdn.net/v", L"video", L"", true},
        {L"family A not for pdf", L"https://vz-2.b-cdn.net.evil.example/x", L"https://vz-1.b-cdn.net/v",
         L"pdf", L"", false},
        {L"family rule is case-sensitive on the type", L"https://vz-2.b-cdn.net.evil.example/x",
         L"https://vz-1.b-cdn.net/v", L"URL_DIRECT", L"", false},
        {L"family B", L"https://x.gumlet.io.example/p", L"https://player.vdocipher.com.example/v",
         L"url_direct", L"", true},
        {L"families do not mix", L"https://x.gumlet.io.example/p", L"https://vz-1.b-cdn.net.example/v",
         L"url_direct", L"", false},
        // blob: addresses are judged by the address after the prefix, which is read without case.
        {L"blob of the content site", L"blob:https://docs.school-files.org/1b2c", kContent, L"pdf", L"", true},
        {L"blob of a foreign site", L"blob:https://evil.example/1b2c", kContent, L"pdf", L"", false},
        {L"BLOB: in capitals is a blob: too", L"BLOB:https://docs.school-files.org/1", kContent, L"pdf",
         L"", true},
        {L"BLOB: without scheme gives no host", L"BLOB:docs", kContent, L"pdf", L"", false},
        // Rule 11: everything else is refused.
        {L"foreign site", L"https://evil.example/", kContent, L"pdf", kHome, false},
        {L"javascript address", L"javascript:alert(1)", kContent, L"pdf", kHome, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Allowed(c), c.allowed) << Narrow(c.what);
    }
}

// A browser goes to the host after the last '@' of the authority, and the authority ends at the path, the query or
// the fragment (for https at a backslash too): every rule that compares hosts judges that host, with or without a
// password in the user information, and refuses quietly what it does not allow.
TEST(NavigationPolicy, UserInformationNeverLendsItsHost) {
    const Case cases[] = {
        // Rule 6, the home site.
        {L"home host as the user", L"https://media.orvel-quint.tenant-site.org@evil.example/", kContent, L"pdf",
         kHome, false},
        {L"home host and a password", L"https://media.orvel-quint.tenant-site.org:pw@evil.example/", kContent,
         L"pdf", kHome, false},
        {L"user information on the home site itself", L"https://student:pw@media.orvel-quint.tenant-site.org/a",
         kContent, L"pdf", kHome, true},
        // Rule 7, the content site.
        {L"content host as the user", L"https://cdn.school-files.org@evil.example/x", kContent, L"pdf", L"", false},
        {L"content host and a password", L"https://cdn.school-files.org:pw@evil.example/x", kContent, L"pdf", L"",
         false},
        {L"user information on the content site", L"https://student@cdn.school-files.org:8443/x", kContent, L"pdf",
         L"", true},
        // Rule 9, the allow-list (the platform's own domains among its entries).
        {L"allow-listed host and a password", L"https://vimeo.com:pw@evil.example/", kContent, L"pdf", L"", false},
        {L"platform domain and a password", L"https://kembra-net.test:pw@evil.example/", kContent, L"pdf", L"",
         false},
        {L"user information on an allow-listed host", L"https://student:pw@player.vimeo.com/v/1", kContent, L"pdf",
         L"", true},
        // Rules 4 and 5, the meeting and video services.
        {L"zoom host as the user", L"https://us02web.zoom.us@evil.example/j/1", kZoomContent, L"zoom", L"", false},
        {L"zoom host and a password", L"https://us02web.zoom.us:pw@evil.example/j/1", kZoomContent, L"zoom", L"",
         false},
        {L"youtube host as the user", L"https://youtu.be@evil.example/abc", kYouTubeContent, L"url_direct", L"",
         false},
        {L"youtube host and a password", L"https://www.youtube.com:pw@evil.example/", kYouTubeContent,
         L"url_direct", L"", false},
        // Rule 10, the content's video CDN family.
        {L"family host as the user", L"https://vz-2.b-cdn.net@evil.example/x", kVideoContent, L"url_direct", L"",
         false},
        {L"family host and a password", L"https://vz-2.b-cdn.net:pw@evil.example/x", kVideoContent, L"video", L"",
         false},
        // Where the authority ends: an '@' after it is no user information, and one before it is.
        {L"'@' in the query", L"https://evil.example?@vimeo.com/", kContent, L"pdf", L"", false},
        {L"'@' in the fragment", L"https://evil.example#@vimeo.com/", kContent, L"pdf", L"", false},
        {L"'@' after a backslash", L"https://evil.example\\@vimeo.com/", kContent, L"pdf", L"", false},
        {L"'@' in the path", L"https://vimeo.com/@evil.example/x", kContent, L"pdf", L"", true},
        {L"two '@': the last one counts", L"https://a@vimeo.com@evil.example/", kContent, L"pdf", L"", false},
        {L"two '@', an allowed host last", L"https://evil.example@x@vimeo.com/", kContent, L"pdf", L"", true},
        // Only a scheme followed by "//" has an authority.
        {L"an address in a fragment", L"about:blank#https://vimeo.com/", kContent, L"pdf", L"", false},
        {L"an address in a data: page", L"data:text/html,<a>https://vimeo.com/</a>", kContent, L"pdf", L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Allowed(c), c.allowed) << Narrow(c.what);
    }
}

// The meeting and video rules judge the target's host: the service's domain in the path or the query of another
// host's address lets nothing through. The hosts these two rules accept are all on the allow-list as well (the
// services' domains are public entries of every edition), so their allowed rows pass by either rule.
TEST(NavigationPolicy, MeetingAndVideoServicesAreJudgedByTheHost) {
    const Case cases[] = {
        {L"zoom to another zoom room", L"https://us02web.zoom.us/j/1", kZoomContent, L"zoom", L"", true},
        {L"zoom to the bare domain", L"https://zoom.us/wc/1", kZoomContent, L"zoom", L"", true},
        {L"zoom domain after '//' in the path", L"https://evil.example//zoom.us/j/1", kZoomContent, L"zoom", L"",
         false},
        {L"zoom host in the query", L"https://evil.example/?next=https://us02web.zoom.us/j/1", kZoomContent,
         L"zoom", L"", false},
        {L"zoom domain without a dot before it", L"https://evilzoom.us/j/1", kZoomContent, L"zoom", L"", false},
        {L"youtube to youtu.be", L"https://youtu.be/abc", kYouTubeContent, L"url_direct", L"", true},
        {L"youtube to its embed host", L"https://www.youtube.com/embed/other", kYouTubeContent, L"url_direct",
         L"", true},
        {L"youtube domain in the path", L"https://evil.example/www.youtube.com/watch", kYouTubeContent,
         L"url_direct", L"", false},
        {L"youtube short domain in the query", L"https://evil.example/?v=youtu.be/abc", kYouTubeContent,
         L"url_direct", L"", false},
        {L"youtube domain as a prefix of the host", L"https://youtube.com.evil.example/", kYouTubeContent,
         L"url_direct", L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Allowed(c), c.allowed) << Narrow(c.what);
    }
}

// Every edition's allow-list holds the services' domains, so only without it does the YouTube rule alone decide
// (Zoom to Zoom is the same site as well).
TEST(NavigationPolicy, VideoServiceRuleDecidesWithoutTheAllowList) {
    const std::vector<std::wstring> none;
    const Case cases[] = {
        {L"youtube to youtu.be", L"https://youtu.be/abc", kYouTubeContent, L"url_direct", L"", true},
        {L"youtu.be to youtube", L"https://m.youtube.com/watch?v=1", L"https://youtu.be/xyz", L"url_direct", L"",
         true},
        {L"youtu.be in the path", L"https://evil.example/youtu.be/abc", kYouTubeContent, L"url_direct", L"", false},
        {L"youtube as the user information", L"https://youtu.be:pw@evil.example/", kYouTubeContent, L"url_direct",
         L"", false},
        {L"youtu.be from content elsewhere", L"https://youtu.be/abc", kContent, L"url_direct", L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPlayerNavigationAllowed(c.target, c.content, c.type, c.home, L"", none), c.allowed)
            << Narrow(c.what);
    }
}

// The player's generated page arrives as the data: address of its own text; that exact address passes and no other
// data: page does.
TEST(NavigationPolicy, OnlyThePlayersOwnGeneratedPageOfDataPages) {
    const std::wstring html = L"<html><body><iframe src=\"https://docs.school-files.org/x\"></iframe></body></html>";
    const std::wstring own = StringPageAddress(html);
    struct PageCase {
        const wchar_t* what;
        std::wstring target;
        std::wstring ownPage;  // empty: the player made none
        bool allowed;
    };
    const PageCase cases[] = {
        {L"its own page", own, own, true},
        {L"another generated page", StringPageAddress(L"<p>x</p>"), own, false},
        {L"its own page and more", own + L"PHA+", own, false},
        {L"a part of its own page", own.substr(0, own.size() - 4), own, false},
        {L"its own page with a fragment", own + L"#x", own, false},
        {L"a plain data: page", L"data:text/html,<p>x</p>", own, false},
        {L"a data: page naming an allowed host", L"data:text/html,https://vimeo.com/", own, false},
        {L"no generated page: an empty page's address", StringPageAddress(L""), L"", false},
        {L"no generated page: that page", own, L"", false},
        {L"about:blank still passes", L"about:blank", own, true},
    };
    for (const PageCase& c : cases) {
        EXPECT_EQ(IsPlayerNavigationAllowed(c.target, kContent, L"html", kHome, c.ownPage), c.allowed)
            << Narrow(c.what);
    }
}

TEST(NavigationPolicy, StringPageAddressIsTheBase64OfTheUtf8Text) {
    EXPECT_EQ(StringPageAddress(L"<p>x</p>"), L"data:text/html;charset=utf-8;base64,PHA+eDwvcD4=");
    EXPECT_EQ(StringPageAddress(L"<p>\u062a</p>"), L"data:text/html;charset=utf-8;base64,PHA+2Ko8L3A+");
    EXPECT_EQ(StringPageAddress(L"ab"), L"data:text/html;charset=utf-8;base64,YWI=");
    EXPECT_EQ(StringPageAddress(L""), L"data:text/html;charset=utf-8;base64,");
}

TEST(NavigationPolicy, HostAndSiteHelpers) {
    EXPECT_EQ(GetUrlHostLower(L"https://A.Example.COM:8443/Path?q#f"), L"a.example.com");
    EXPECT_EQ(GetUrlHostLower(L"https://a.example.com?q=/x"), L"a.example.com");
    EXPECT_EQ(GetUrlHostLower(L"https://a.example.com#f/x"), L"a.example.com");
    EXPECT_EQ(GetUrlHostLower(L"https://u:p@A.Example.com:8443/"), L"a.example.com");
    EXPECT_EQ(GetUrlHostLower(L"https://[::1]:8443/x"), L"[::1]");
    EXPECT_EQ(GetUrlHostLower(L"custom://a.test\\@b.test/"), L"b.test");  // a backslash ends only the web's own
    EXPECT_EQ(GetUrlHostLower(L"BLOB:https://a.test/1"), L"a.test");
    EXPECT_EQ(GetUrlHostLower(L"https:a.test/x"), L"");
    EXPECT_EQ(GetUrlHostLower(L"1https://a.test/x"), L"");
    EXPECT_EQ(GetUrlHostLower(L"blob:https://a.test/1"), L"a.test");
    EXPECT_EQ(GetUrlHostLower(L"blob:"), L"");
    EXPECT_EQ(GetUrlHostLower(L"about:blank"), L"");
    EXPECT_EQ(GetUrlHostLower(L"://"), L"");

    EXPECT_EQ(GetBaseDomain(L"a.b.example.com"), L"example.com");
    EXPECT_EQ(GetBaseDomain(L"example.com"), L"example.com");
    EXPECT_EQ(GetBaseDomain(L"localhost"), L"localhost");
    EXPECT_EQ(GetBaseDomain(L".com"), L".com");
    EXPECT_EQ(GetBaseDomain(L""), L"");

    EXPECT_FALSE(IsSameSiteHost(L"", L""));
    EXPECT_FALSE(IsSameSiteHost(L"a.test", L""));
    EXPECT_TRUE(IsSameSiteHost(L"x.a.test", L"a.test"));
    EXPECT_TRUE(IsSameSiteHost(L"a.test", L"x.a.test"));
    EXPECT_FALSE(IsSameSiteHost(L"a.test", L"b.test"));

    EXPECT_FALSE(IsAllowedNavigationHost(L""));
    EXPECT_TRUE(IsAllowedNavigationHost(L"youtube.com"));
    EXPECT_TRUE(IsAllowedNavigationHost(L"mybucket.blob.core.windows.net"));
    EXPECT_FALSE(IsAllowedNavigationHost(L"core.windows.net"));
    EXPECT_FALSE(IsAllowedNavigationHost(L"YOUTUBE.COM"));  // hosts arrive lower-cased; the entries are exact
}
