#pragma once
// The bilingual texts of the update offer and of the updater script's window, with the two language files that may
// replace them key by key: "ar.json" the Arabic texts, "en.json" the English ones.

#include <string>
#include <vector>

struct UpdateTexts {
    std::wstring requiredTitleEn;
    std::wstring requiredTitleAr;
    std::wstring requiredMessageEn;
    std::wstring requiredMessageAr;
    std::wstring availableTitleEn;
    std::wstring availableTitleAr;
    std::wstring availableMessageEn;
    std::wstring availableMessageAr;
    std::wstring inProgressTitleEn;
    std::wstring inProgressTitleAr;
    std::wstring downloadingStatusEn;
    std::wstring downloadingStatusAr;
    std::wstring retryingStatusEn;
    std::wstring retryingStatusAr;
    std::wstring installingStatusEn;
    std::wstring installingStatusAr;
    std::wstring failedMessageEn;
    std::wstring failedMessageAr;

    bool operator==(const UpdateTexts&) const = default;
};

UpdateTexts MakeDefaultUpdateTexts();

enum class TextLanguage { English, Arabic };

// Applies one language file's bytes to texts. A file that is no JSON text, or no object, changes nothing and the
// loading goes on (true). A member of the nine keys whose value is not a string stops the loading (false), with the
// replacements made before it kept.
bool ApplyLanguageFile(const std::string& bytes, TextLanguage language, UpdateTexts& texts);

// The folders searched, in order: "resources\lang\" beside the executable (left out when its path is unknown), then
// "resources\lang\" below the current folder.
std::vector<std::wstring> LanguageFileFolders(const std::wstring& exePath);

// The built-in texts with the files "ar.json" then "en.json" of each folder in turn applied. Never fails.
UpdateTexts LoadUpdateTextsFrom(const std::vector<std::wstring>& folders);

// LoadUpdateTextsFrom the folders of the running executable; reads the files anew on every call.
UpdateTexts LoadUpdateTexts();
