#include "updater/update_texts.h"

#include <windows.h>

#include <optional>

#include "app/system_integration.h"
#include "app/text_utils.h"
#include "app/win_handles.h"

namespace {

struct TextPair {
    const char* key;
    std::wstring UpdateTexts::*english;
    std::wstring UpdateTexts::*arabic;
};

// In the order the files are read: a wrongly typed value stops the loading after the keys before it.
constexpr TextPair kPairs[] = {
    {"update_required_title", &UpdateTexts::requiredTitleEn, &UpdateTexts::requiredTitleAr},
    {"update_required_message", &UpdateTexts::requiredMessageEn, &UpdateTexts::requiredMessageAr},
    {"update_available_title", &UpdateTexts::availableTitleEn, &UpdateTexts::availableTitleAr},
    {"update_available_message", &UpdateTexts::availableMessageEn, &UpdateTexts::availableMessageAr},
    {"update_in_progress_title", &UpdateTexts::inProgressTitleEn, &UpdateTexts::inProgressTitleAr},
    {"update_downloading_status", &UpdateTexts::downloadingStatusEn, &UpdateTexts::downloadingStatusAr},
    {"update_retrying_status", &UpdateTexts::retryingStatusEn, &UpdateTexts::retryingStatusAr},
    {"update_installing_status", &UpdateTexts::installingStatusEn, &UpdateTexts::installingStatusAr},
    {"update_failed_message", &UpdateTexts::failedMessageEn, &UpdateTexts::failedMessageAr},
};

// The whole file, opened by its full wide path; empty when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::wstring& path) {
    const UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    DWORD read = 0;
    while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

}  // namespace

UpdateTexts MakeDefaultUpdateTexts() {
    UpdateTexts t;
    t.requiredTitleEn = L"Update Required";
    t.requiredTitleAr = L"تحديث إجباري للتطبيق";
    t.requiredMessageEn = L"A mandatory update is available. You must download the new version to continue.";
    t.requiredMessageAr = L"تحديث إجباري متاح. يجب عليك تحميل الإصدار الجديد للمتابعة.";
    t.availableTitleEn = L"Update Available";
    t.availableTitleAr = L"تحديث متاح للتطبيق";
    t.availableMessageEn = L"A new version of the app is available. Would you like to update now?";
    t.availableMessageAr = L"يوجد تحديث جديد للتطبيق. هل ترغب في التحديث الآن؟";
    t.inProgressTitleEn = L"Update in Progress";
    t.inProgressTitleAr = L"جاري تحديث التطبيق";
    t.downloadingStatusEn = L"Downloading latest version... Please wait.";
    // The sixth letter of the last word is U+0688, as the texts have always shipped.
    t.downloadingStatusAr = L"جاري تحميل الإصدار الجديد... يرجى الانت\u0688ار...";
    t.retryingStatusEn = L"Retrying download...";
    t.retryingStatusAr = L"جاري إعادة محاولة التنزيل...";
    t.installingStatusEn = L"Installing update and restarting...";
    t.installingStatusAr = L"جاري تثبيت التحديث وإعادة التشغيل...";
    t.failedMessageEn =
        L"Update failed: download, signature verification, or installation could not be completed.";
    t.failedMessageAr = L"فشل التحديث: تعذر إكمال التنزيل أو التحقق من التوقيع أو التثبيت.";
    return t;
}

bool ApplyLanguageFile(const std::string& bytes, TextLanguage language, UpdateTexts& texts) {
    const std::optional<nlohmann::json> json = TryParseJson(bytes);
    if (!json || !json->is_object()) return true;
    for (const TextPair& pair : kPairs) {
        const auto member = json->find(pair.key);
        if (member == json->end()) continue;
        if (!member->is_string()) return false;
        texts.*(language == TextLanguage::Arabic ? pair.arabic : pair.english) =
            Utf8ToWide(member->get<std::string>());
    }
    return true;
}

std::vector<std::wstring> LanguageFileFolders(const std::wstring& exePath) {
    std::vector<std::wstring> folders;
    // Without the executable's path the first folder would be the drive's root: not the program's, so it is skipped.
    if (const std::size_t cut = exePath.find_last_of(L"\\/"); !exePath.empty() && cut != std::wstring::npos)
        folders.push_back(exePath.substr(0, cut) + L"\\resources\\lang\\");
    folders.push_back(L"resources\\lang\\");
    return folders;
}

UpdateTexts LoadUpdateTextsFrom(const std::vector<std::wstring>& folders) {
    UpdateTexts texts = MakeDefaultUpdateTexts();
    try {
        for (const std::wstring& folder : folders) {
            for (const auto& [name, language] : {std::pair{L"ar.json", TextLanguage::Arabic},
                                                 std::pair{L"en.json", TextLanguage::English}}) {
                const std::optional<std::string> bytes = ReadWholeFile(folder + name);
                if (bytes && !ApplyLanguageFile(*bytes, language, texts)) return texts;
            }
        }
    } catch (...) {
        // Out of memory and the like: the texts gathered so far.
    }
    return texts;
}

UpdateTexts LoadUpdateTexts() { return LoadUpdateTextsFrom(LanguageFileFolders(GetExecutablePath())); }
