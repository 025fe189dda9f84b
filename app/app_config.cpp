#include "app/app_config.h"

#include "edition_settings.h"

AppConfig::AppConfig()
    : displayName(L"MR Orvel Quint"),
      schemeName(L"orvel-quint"),
      version(L"4.16.0"),
      homeUrl(std::wstring(L"https://orvel-quint.") + edition::kPlatformNetDomain) {}

namespace {
// Constructed during static initialisation, before wWinMain, and destroyed by the normal process exit.
AppConfig InitAppConfig;
}  // namespace

AppConfig* GetAppConfig() {
    return &InitAppConfig;
}
