#include "platform/content_api.h"

#include <gtest/gtest.h>

TEST(NormalizeBaseUrl, Table) {
    struct Case {
        const wchar_t* input;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"", L""},
        {L"/\\//", L""},
        {L"https://tenant.example.net/", L"https://tenant.example.net"},
        {L"https://tenant.example.net/\\/", L"https://tenant.example.net"},
        {L"tenant.example.net", L"https://tenant.example.net"},
        {L"tenant.example.net\\", L"https://tenant.example.net"},
        {L"ab", L"https://ab"},
        {L"HTTP://Tenant.Example.NET", L"HTTP://Tenant.Example.NET"},
        {L"weird text :// in the middle", L"weird text :// in the middle"},
        {L" tenant ", L"https:// tenant "},
        {L"http://host/path/", L"http://host/path"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalizeBaseUrl(c.input), c.expected) << "input: " << testing::PrintToString(std::wstring(c.input));
    }
}
