#pragma once
// The edition's configuration record: one object for the whole process, never saved.

#include <string>

struct AppConfig {
    AppConfig();

    std::wstring displayName;
    std::wstring schemeName;
    std::wstring version;
    std::wstring homeUrl;
    std::wstring contentUrl;
    std::wstring watermarkText;
    std::wstring contentType;
    std::wstring customPageJs;
};

// Never null; the same record for the whole process.
AppConfig* GetAppConfig();
