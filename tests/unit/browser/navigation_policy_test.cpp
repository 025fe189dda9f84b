#include "browser/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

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
        {L"user-info is part of the host", L"https://vimeo.com@evil.example/", kContent, L"pdf", L"", false},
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
        // blob: addresses are judged by the address after the prefix; in capitals the prefix stays.
        {L"blob of the content site", L"blob:https://docs.school-files.org/1b2c", kContent, L"pdf", L"", true},
        {L"blob of a foreign site", L"blob:https://evil.example/1b2c", kContent, L"pdf", L"", false},
        {L"BLOB: is not stripped, still has a host", L"BLOB:https://docs.school-files.org/1", kContent, L"pdf",
         L"", true},
        {L"BLOB: without scheme gives no host", L"BLOB:docs", kContent, L"pdf", L"", false},
        // Rule 11: everything else is refused.
        {L"foreign site", L"https://evil.example/", kContent, L"pdf", kHome, false},
        {L"javascript address", L"javascript:alert(1)", kContent, L"pdf", kHome, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPlayerNavigationAllowed(c.target, c.content, c.type, c.home), c.allowed) << Narrow(c.what);
    }
}

TEST(NavigationPolicy, HostAndSiteHelpers) {
    EXPECT_EQ(GetUrlHostLower(L"https://A.Example.COM:8443/Path?q#f"), L"a.example.com");
    EXPECT_EQ(GetUrlHostLower(L"https://a.example.com?q=/x"), L"a.example.com?q=");  // only '/' ends the host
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
