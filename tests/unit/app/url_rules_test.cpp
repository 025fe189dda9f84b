/*
 * Runs tables of addresses through five functions that decide which web addresses belong to the
 * platform, to a meeting service or to a tenant. ParseStrictHost turns an address into a
 * lower-case host and gives an empty string for anything malformed. IsHostOrSubdomainOf and
 * IsMeetingServiceHost judge such a bare host, while IsPlatformUrl and GetTenantOrigin take whole
 * addresses plus a second address to judge them by. The platform and meeting cases are built from
 * the edition's domain constants, so their expected values follow those constants. Nothing is
 * shared between the tests except three constant strings, so their order does not matter.
 */
#include "app/url_rules.h"

#include <gtest/gtest.h>

#include "tests/unit/support/test_text.h"

#include <string>
#include <vector>

#include "edition_settings.h"

namespace {

// Held as std::wstring so that the tables can join them to wide literals with +. The expectations
// take these domains to be lower-case: the first ParseStrictHost row expects the domain back
// unchanged.
const std::wstring kNet = edition::kPlatformNetDomain;
const std::wstring kCom = edition::kPlatformComDomain;
const std::wstring kAlt = edition::kAltBrandComDomain;

// One row: the address given and the host expected, which has no scheme, port, path or upper-case
// letters.
struct HostCase {
    std::wstring url;
    std::wstring host;
};

}  // namespace

TEST(ParseStrictHost, GivesTheLowerCasedHostOfWellFormedAddresses) {
    const std::vector<HostCase> cases = {
        {L"https://" + kNet, kNet},
        {L"https://tenant." + kNet + L"/path?q=1#f", L"tenant." + kNet},
        {L"HTTPS://TENANT." + AsciiUpper(kNet) + L"/Path", L"tenant." + kNet},
        {L"HtTp://Example.COM", L"example.com"},
        {L"http://localhost:8080/x", L"localhost"},
        {L"http://127.0.0.1:3000", L"127.0.0.1"},
        {L"https://a-1.b2.example.com", L"a-1.b2.example.com"},
        // Ports: the largest, leading zeros (the value stays small however many there are), a path after it.
        {L"https://example.com:65535", L"example.com"},
        {L"https://example.com:1", L"example.com"},
        {L"https://example.com:00443", L"example.com"},
        {L"https://example.com:000000000000000000000000000443", L"example.com"},
        {L"https://example.com:443/a:b", L"example.com"},
        // Every one of '/', '?', '#' and '\' ends the authority; what follows is not looked at.
        {L"https://example.com?next=http://evil.com@x", L"example.com"},
        {L"https://example.com#@evil.com", L"example.com"},
        {L"https://example.com\\@evil.com", L"example.com"},
        {L"https://example.com:8443\\path", L"example.com"},
        {L"https://example.com/a@b%20[c]", L"example.com"},
    };
    for (const HostCase& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed
        // address tells which row it was.
        EXPECT_EQ(ParseStrictHost(c.url), c.host) << Narrow(c.url);
    }
}

// The empty string is the one sign of rejection, so a caller cannot tell a bad scheme from a bad
// port. Nothing is repaired on the way: a leading blank, a trailing dot or an empty port after the
// colon is enough to refuse the whole address.
TEST(ParseStrictHost, RejectsAnythingNotWellFormed) {
    // The port must lie in 1 to 65535, whatever its length. 4294967297 is 2^32 + 1, so a 32-bit
    // sum that overflowed would read it as 1 and accept it. Limiting the number of digits is no
    // substitute, because the test above expects 443 behind a long run of zeros to pass.
    const std::vector<std::wstring> cases = {
        // Scheme
        L"",
        kNet,
        L"//" + kNet,
        L"ftp://" + kNet,
        L"file:///c:/x",
        L"javascript:alert(1)",
        L"https:/" + kNet,
        L"https:" + kNet,
        L" https://" + kNet,
        // Empty authority
        L"https://",
        L"http://",
        L"https:///path",
        L"https://?q=1",
        L"https://#f",
        L"https://\\x",
        // User information, escapes, IPv6 literals
        L"https://user@" + kNet,
        L"https://user:pw@" + kNet + L"/",
        L"https://" + kNet + L"@evil.com",
        L"https://" + kNet + L":443@evil.com",
        L"https://exa%6dple.com",
        L"https://[::1]/",
        L"https://[::1]:443",
        // Host units
        L"https://:443",
        L"https://.example.com",
        L"https://example.com.",
        L"https://example.com.:443",
        L"https://a..b.com",
        L"https://.",
        L"https://ex_ample.com",
        L"https://exa mple.com",
        L"https://example.com ",
        L"https://ex\u00e4mple.com",
        L"https://\u212aelvin.com",  // KELVIN SIGN must not fold to 'k'
        L"https://\uff45xample.com",  // fullwidth 'e'
        L"https://example.com]",
        // Ports
        L"https://example.com:",
        L"https://example.com:/x",
        L"https://example.com:0",
        L"https://example.com:0000",
        L"https://example.com:65536",
        L"https://example.com:99999",
        L"https://example.com:4294967297",           // wraps to 1 in 32 bits
        L"https://example.com:18446744073709551617",  // wraps to 1 in 64 bits
        L"https://example.com:99999999999999999999999999999999999999999",
        L"https://example.com:80:80",
        L"https://example.com::80",
        L"https://example.com:8a",
        L"https://example.com:-1",
        L"https://example.com:+80",
        L"https://example.com: 80",
        L"https://example.com:\uff18\uff10",  // fullwidth digits
    };
    for (const std::wstring& url : cases) {
        EXPECT_EQ(ParseStrictHost(url), L"") << Narrow(url);
    }
}

// A host matches when it equals the domain or ends in a dot followed by the domain. The dot is
// what separates "tenant." + kNet from "evil" + kNet, as both end in the same text. The relation
// has a direction: the domain itself is not a subdomain of its tenant. An empty domain matches the
// empty host and not "x".
TEST(IsHostOrSubdomainOf, MatchesTheDomainAndItsSubdomainsOnly) {
    struct Case {
        std::wstring host;
        std::wstring domain;
        bool expected;
    };
    const std::vector<Case> cases = {
        {kNet, kNet, true},
        {L"tenant." + kNet, kNet, true},
        {L"a.b.tenant." + kNet, kNet, true},
        {L"", L"", true},
        {L"evil" + kNet, kNet, false},
        {L"tenant-" + kNet, kNet, false},
        {kNet, L"tenant." + kNet, false},
        {kNet + L".evil.com", kNet, false},
        {L"", kNet, false},
        {L"x", L"", false},
        // Exact units: callers pass hosts that are already lower-case.
        {L"tenant." + AsciiUpper(kNet), kNet, false},
        {AsciiUpper(kNet), kNet, false},
    };
    for (const Case& c : cases) {
        // Both strings are printed because several rows share the same domain or host.
        EXPECT_EQ(IsHostOrSubdomainOf(c.host, c.domain), c.expected) << Narrow(c.host) << " / " << Narrow(c.domain);
    }
}

// Each listed domain is tried in four forms: bare, with a subdomain, with letters glued to its
// front, and as the front part of another host. Only the first two may count.
TEST(IsMeetingServiceHost, RecognisesEveryMeetingDomainAndItsSubdomains) {
    for (const wchar_t* domain : edition::kMeetingServiceDomains) {
        const std::wstring d = domain;
        EXPECT_TRUE(IsMeetingServiceHost(d)) << Narrow(d);
        EXPECT_TRUE(IsMeetingServiceHost(L"us02web." + d)) << Narrow(d);
        EXPECT_FALSE(IsMeetingServiceHost(L"not" + d)) << Narrow(d);
        EXPECT_FALSE(IsMeetingServiceHost(d + L".evil.com")) << Narrow(d);
    }
    // The two groups must not overlap. IsPlatformUrl is expected to accept these hosts and to
    // refuse meeting hosts, which could not both hold for one host.
    EXPECT_FALSE(IsMeetingServiceHost(kNet));
    EXPECT_FALSE(IsMeetingServiceHost(L"tenant." + kNet));
    // ParseStrictHost gives an empty host for a malformed address, and that must not pass as a
    // meeting.
    EXPECT_FALSE(IsMeetingServiceHost(L""));
}

// A host passes by being one of the platform domains or under one, a loopback name, or the home
// host or under it.
TEST(IsPlatformUrl, AcceptsPlatformLoopbackAndHomeHosts) {
    const std::wstring home = L"https://school.example.org/app";
    const std::vector<std::wstring> cases = {
        L"https://" + kNet,
        L"https://tenant." + kNet + L"/path",
        L"HTTPS://TENANT." + AsciiUpper(kNet),
        L"http://tenant." + kNet,  // the scheme is the callers' concern
        L"https://" + kCom,
        L"https://api." + kCom + L":8443/x",
        L"https://" + kAlt,
        L"https://a.b." + kAlt,
        L"http://localhost",
        L"https://localhost:5000/x",
        L"http://127.0.0.1:8080",
        L"https://school.example.org",
        L"https://SCHOOL.example.org:444/other",
        L"https://cdn.school.example.org/x.js",
    };
    for (const std::wstring& url : cases) {
        EXPECT_TRUE(IsPlatformUrl(url, home)) << Narrow(url);
    }
}

TEST(IsPlatformUrl, RefusesOtherHostsAndMalformedAddresses) {
    const std::wstring home = L"https://school.example.org/app";
    // Not const, since the meeting domains are added in the loop below.
    std::vector<std::wstring> cases = {
        L"",
        kNet,
        L"ftp://" + kNet,
        L"https://evil" + kNet,
        L"https://" + kNet + L".evil.com",
        L"https://user@" + kNet,
        L"https://" + kNet + L"@evil.com",
        L"https://sub.localhost",
        L"https://localhost.evil.com",
        L"https://127.0.0.1.evil.com",
        L"https://127.0.0.2",
        L"https://example.org",
        L"https://evilschool.example.org",
        L"https://school.example.org.evil.com",
    };
    for (const wchar_t* meeting : edition::kMeetingServiceDomains) {
        cases.push_back(L"https://" + std::wstring(meeting));
        cases.push_back(L"https://us02web." + std::wstring(meeting) + L"/j/1");
    }
    for (const std::wstring& url : cases) {
        EXPECT_FALSE(IsPlatformUrl(url, home)) << Narrow(url);
    }
}

TEST(IsPlatformUrl, ReadsAHomeAddressWithoutSchemeAsHttps) {
    const std::wstring url = L"https://cdn.school.example.org/x";
    EXPECT_TRUE(IsPlatformUrl(url, L"school.example.org"));
    EXPECT_TRUE(IsPlatformUrl(url, L"school.example.org/path"));
    EXPECT_TRUE(IsPlatformUrl(url, L"SCHOOL.EXAMPLE.ORG:8443"));
    // Text that holds "://" anywhere is not re-read as https, even when that reading would name a host.
    EXPECT_FALSE(IsPlatformUrl(url, L"ftp://school.example.org"));
    // The "://" inside the query is enough to have the text taken as it stands. It then starts
    // with no http or https scheme, so it names no home host.
    EXPECT_FALSE(IsPlatformUrl(url, L"school.example.org/?next=https://x"));
    EXPECT_FALSE(IsPlatformUrl(url, L"https://"));
}

// Each of these home values yields no host. That must add nothing to the accepted hosts, neither
// school.example.org nor example.com, while the platform and loopback hosts go on being accepted.
TEST(IsPlatformUrl, WithoutAHomeHostOnlyThePlatformAndLoopbackTablesCount) {
    for (const std::wstring& home : {std::wstring(), std::wstring(L"https://"), std::wstring(L"not a host"),
                                     std::wstring(L"ftp://school.example.org")}) {
        EXPECT_FALSE(IsPlatformUrl(L"https://school.example.org", home)) << Narrow(home);
        EXPECT_FALSE(IsPlatformUrl(L"https://example.com", home)) << Narrow(home);
        EXPECT_TRUE(IsPlatformUrl(L"https://tenant." + kNet, home)) << Narrow(home);
        EXPECT_TRUE(IsPlatformUrl(L"http://localhost:1", home)) << Narrow(home);
    }
}

// The meeting rule outranks the home rule: the tested address lies on the home host itself and is
// still refused. The second check shows that such a home address does not switch off the platform
// domains.
TEST(IsPlatformUrl, NeverCountsAMeetingHostEvenAsTheHomeHost) {
    for (const wchar_t* meeting : edition::kMeetingServiceDomains) {
        const std::wstring home = L"https://us02web." + std::wstring(meeting);
        EXPECT_FALSE(IsPlatformUrl(home + L"/j/1", home)) << Narrow(home);
        EXPECT_TRUE(IsPlatformUrl(L"https://" + kNet, home)) << Narrow(home);
    }
}

TEST(GetTenantOrigin, KeepsSchemeHostAndPortInTheAddressOwnCase) {
    struct Case {
        std::wstring url;
        std::wstring origin;
    };
    const std::vector<Case> cases = {
        {L"https://tenant." + kNet, L"https://tenant." + kNet},
        {L"https://tenant." + kNet + L"/dashboard?x=1#f", L"https://tenant." + kNet},
        {L"HTTPS://Tenant." + AsciiUpper(kNet) + L":8443/Home", L"HTTPS://Tenant." + AsciiUpper(kNet) + L":8443"},
        {L"hTTpS://school.example.org?x=/y", L"hTTpS://school.example.org"},
        {L"https://school.example.org#/route", L"https://school.example.org"},
        {L"https://school.example.org\\path", L"https://school.example.org"},
        {L"http://localhost:8080/x", L"http://localhost:8080"},
        {L"http://127.0.0.1/x", L"http://127.0.0.1"},
        {L"http://LOCALHOST:8080", L"http://LOCALHOST:8080"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetTenantOrigin(c.url, kNet), c.origin) << Narrow(c.url);
    }
}

TEST(GetTenantOrigin, RefusesThePlatformDomainMeetingsPlainHttpAndMalformedAddresses) {
    std::vector<std::wstring> cases = {
        L"",
        L"tenant." + kNet,
        L"ftp://tenant." + kNet,
        L"https://user@tenant." + kNet,
        L"https://tenant." + kNet + L":0",
        L"https://" + kNet,
        L"https://" + kNet + L"/select-tenants",
        L"HTTPS://" + AsciiUpper(kNet) + L":443",
        // Plain http only in lower case and only for loopback hosts.
        L"http://tenant." + kNet,
        L"http://school.example.org",
        L"HTTP://localhost:8080",
        L"Http://127.0.0.1",
        L"http://sub.localhost",
    };
    for (const wchar_t* meeting : edition::kMeetingServiceDomains) {
        cases.push_back(L"https://" + std::wstring(meeting) + L"/j/1");
        cases.push_back(L"https://us02web." + std::wstring(meeting));
    }
    for (const std::wstring& url : cases) {
        EXPECT_EQ(GetTenantOrigin(url, kNet), L"") << Narrow(url);
    }
}

// The second argument acts as a gate on the first. It is read like a home address, with https
// assumed when "://" is absent, so "evil.com" names a host and blocks the result. "not a host"
// names none and lets it through. A named host must equal the platform domain: a tenant under it
// is refused.
TEST(GetTenantOrigin, AcceptsOnlyAReferenceNamingThePlatformDomainOrNoHost) {
    // The address stays the same and is valid in every row, so only the reference can change the
    // outcome.
    const std::wstring url = L"https://tenant." + kNet + L"/x";
    const std::wstring origin = L"https://tenant." + kNet;
    struct Case {
        std::wstring reference;
        bool passes;
    };
    const std::vector<Case> cases = {
        {kNet, true},
        {L"https://" + kNet, true},
        {L"HTTPS://" + AsciiUpper(kNet) + L"/select", true},
        {kNet + L":8443/path", true},
        {L"", true},
        {L"https://", true},
        {L"not a host", true},
        {L"ftp://evil.com", true},  // holds "://" but names no http(s) host
        {L"evil.com", false},
        {L"https://evil.com", false},
        {L"tenant." + kNet, false},
        {L"https://tenant." + kNet, false},
        {kCom, false},
        {L"http://localhost", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetTenantOrigin(url, c.reference), c.passes ? origin : L"") << Narrow(c.reference);
    }
}
