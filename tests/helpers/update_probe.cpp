// Test helper: the updater's rules in a process of their own, one UTF-8 JSON line per command.
//
//   update_probe.exe check VERSION BASE   CheckForUpdate(VERSION as a number, BASE)
//                                         -> {"available", "required", "link"}
//   update_probe.exe texts                LoadUpdateTexts() beside this executable and below the current folder
//                                         -> {"<field>": text, ...} for all eighteen fields
//
// The built-in pins are installed first, as the start-up does before its update check.

#include <windows.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/text_utils.h"
#include "platform/cert_pinning.h"
#include "tests/helpers/helper_output.h"
#include "updater/update_texts.h"
#include "updater/version_check.h"

namespace {

nlohmann::json TextsJson(const UpdateTexts& t) {
    const std::pair<const char*, const std::wstring*> fields[] = {
        {"requiredTitleEn", &t.requiredTitleEn},         {"requiredTitleAr", &t.requiredTitleAr},
        {"requiredMessageEn", &t.requiredMessageEn},     {"requiredMessageAr", &t.requiredMessageAr},
        {"availableTitleEn", &t.availableTitleEn},       {"availableTitleAr", &t.availableTitleAr},
        {"availableMessageEn", &t.availableMessageEn},   {"availableMessageAr", &t.availableMessageAr},
        {"inProgressTitleEn", &t.inProgressTitleEn},     {"inProgressTitleAr", &t.inProgressTitleAr},
        {"downloadingStatusEn", &t.downloadingStatusEn}, {"downloadingStatusAr", &t.downloadingStatusAr},
        {"retryingStatusEn", &t.retryingStatusEn},       {"retryingStatusAr", &t.retryingStatusAr},
        {"installingStatusEn", &t.installingStatusEn},   {"installingStatusAr", &t.installingStatusAr},
        {"failedMessageEn", &t.failedMessageEn},         {"failedMessageAr", &t.failedMessageAr},
    };
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, text] : fields) out[name] = WideToUtf8(*text);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"check" && argc == 4) {
        SetPins(BuildDefaultPins());
        const UpdateCheckResult result = CheckForUpdate(std::wcstod(argv[2], nullptr), argv[3]);
        helper::PrintLine(
            nlohmann::json{{"available", result.available}, {"required", result.required},
                           {"link", WideToUtf8(result.link)}}
                .dump());
        return 0;
    }
    if (command == L"texts" && argc == 2) {
        helper::PrintLine(TextsJson(LoadUpdateTexts()).dump());
        return 0;
    }
    helper::PrintLine(R"({"error": "usage: update_probe check VERSION BASE | texts"})");
    return 2;
}
