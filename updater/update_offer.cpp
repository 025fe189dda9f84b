#include "updater/update_offer.h"

#include <windows.h>

#include <shellapi.h>

#include "app/app_config.h"
#include "edition_settings.h"
#include "updater/updater_script.h"
#include "updater/version_check.h"

namespace {

constexpr UINT kRequiredStyle = MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST;
constexpr UINT kOptionalStyle = MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST;

// Only an https address with a well-formed host ever reaches the shell.
void OpenInBrowser(const std::wstring& address) {
    if (IsHttpsUrlWithHost(address))
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

UpdateOfferBox BuildUpdateOfferBox(bool required, const std::wstring& appName, const UpdateTexts& texts) {
    const std::wstring name = appName.empty() ? L"KembraPlayer" : appName;
    const std::wstring& titleEn = required ? texts.requiredTitleEn : texts.availableTitleEn;
    const std::wstring& titleAr = required ? texts.requiredTitleAr : texts.availableTitleAr;
    const std::wstring& messageEn = required ? texts.requiredMessageEn : texts.availableMessageEn;
    const std::wstring& messageAr = required ? texts.requiredMessageAr : texts.availableMessageAr;
    return {name + L" - " + titleEn + L" / " + titleAr, messageEn + L"\n" + messageAr,
            required ? kRequiredStyle : kOptionalStyle};
}

std::wstring DefaultDownloadAddress() {
    return std::wstring(L"https://") + edition::kPlatformFileHost + L"/desktop/kembra/KembraPlayer_Setup.exe";
}

bool OfferUpdate(bool required, const std::wstring& url, const std::wstring& appName) {
    const UpdateOfferBox box = BuildUpdateOfferBox(required, appName, LoadUpdateTexts());
    // The same safe form for the script and the browser: both hand it on in a command line.
    const std::wstring address = EncodeUrlForCommandLine(url.empty() ? DefaultDownloadAddress() : url);
    const int answer = MessageBoxW(nullptr, box.text.c_str(), box.caption.c_str(), box.style);

    if (required) {
        // Whatever the answer, a mandatory update ends the program.
        if (answer == IDOK && !WriteAndStartUpdaterScript(address)) OpenInBrowser(address);
        return true;
    }
    if (answer != IDYES) return false;
    if (WriteAndStartUpdaterScript(address)) return true;
    OpenInBrowser(address);
    return false;
}

bool UpdateCheckEndsProgram(const std::wstring& baseUrl) {
    const AppConfig* config = GetAppConfig();
    const UpdateCheckResult result = CheckForUpdate(CurrentVersionNumber(config->version), baseUrl);
    if (!result.available) return false;
    return OfferUpdate(result.required, result.link.empty() ? DefaultDownloadAddress() : result.link,
                       config->displayName);
}
