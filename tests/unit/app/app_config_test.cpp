#include "app/app_config.h"

#include <gtest/gtest.h>

#include "edition_settings.h"

TEST(AppConfig, StartsWithTheEditionIdentityAndNoContent) {
    const AppConfig* cfg = GetAppConfig();
    EXPECT_EQ(cfg->displayName, L"MR Orvel Quint");
    EXPECT_EQ(cfg->schemeName, L"orvel-quint");
    EXPECT_EQ(cfg->version, L"4.16.0");
    EXPECT_EQ(cfg->homeUrl, std::wstring(L"https://orvel-quint.") + edition::kPlatformNetDomain);
    EXPECT_TRUE(cfg->contentUrl.empty());
    EXPECT_TRUE(cfg->watermarkText.empty());
    EXPECT_TRUE(cfg->contentType.empty());
    EXPECT_TRUE(cfg->customPageJs.empty());
}

TEST(AppConfig, IsOneRecordForTheWholeProcess) {
    AppConfig* first = GetAppConfig();
    AppConfig* second = GetAppConfig();
    ASSERT_EQ(first, second);
    const std::wstring saved = first->homeUrl;
    first->homeUrl = L"https://tenant.example";
    EXPECT_EQ(second->homeUrl, L"https://tenant.example");
    first->homeUrl = saved;
}
