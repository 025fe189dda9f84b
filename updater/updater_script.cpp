#include "updater/updater_script.h"

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "app/text_utils.h"
#include "app/url_rules.h"

extern const unsigned char kUpdaterScriptTemplate[];
extern const std::size_t kUpdaterScriptTemplateSize;

namespace {

bool IsSingleQuote(wchar_t c) { return c == L'\'' || (c >= L'\u2018' && c <= L'\u201B'); }

// CR LF after every line, whatever the checkout did to the template's line ends.
std::wstring WithCrLf(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r') continue;
        if (text[i] == L'\n') out += L'\r';
        out += text[i];
    }
    return out;
}

struct Placeholder {
    std::wstring_view name;
    std::wstring value;
};

// One pass over the template, so a value that happens to hold "{{...}}" is never read as a placeholder.
std::wstring FillPlaceholders(const std::wstring& text, const Placeholder* values, std::size_t count) {
    std::wstring out;
    std::size_t position = 0;
    while (true) {
        const std::size_t open = text.find(L"{{", position);
        if (open == std::wstring::npos) break;
        const std::size_t close = text.find(L"}}", open + 2);
        if (close == std::wstring::npos) break;
        const std::wstring_view name(text.data() + open + 2, close - open - 2);
        const Placeholder* match = nullptr;
        for (std::size_t i = 0; i < count && !match; ++i)
            if (values[i].name == name) match = &values[i];
        // A name the builder does not know is a fault of the template, not something to ship half filled.
        if (!match) throw std::logic_error("updater script template: unknown placeholder");
        out.append(text, position, open - position);
        out += match->value;
        position = close + 2;
    }
    out.append(text, position, std::wstring::npos);
    return out;
}

std::wstring Bilingual(const std::wstring& english, const std::wstring& arabic) { return english + L"\n" + arabic; }

}  // namespace

std::wstring QuoteForPowerShell(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        out += c;
        if (IsSingleQuote(c)) out += c;
    }
    return out;
}

bool IsHttpsUrlWithHost(const std::wstring& url) {
    if (url.size() < 8 || ToLower(url.substr(0, 8)) != L"https://") return false;
    return !ParseStrictHost(url).empty();
}

std::wstring EncodeUrlForCommandLine(const std::wstring& url) {
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(url.size());
    for (const wchar_t c : url) {
        if (c <= L' ' || c == L'"' || c == 0x7F) {
            out += L'%';
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring AddCacheBusterAt(const std::wstring& url, std::uint64_t secondsSince1970) {
    if (url.empty()) return url;
    const std::size_t hash = url.find(L'#');
    const std::wstring base = url.substr(0, hash);
    const std::wstring fragment = hash == std::wstring::npos ? L"" : url.substr(hash);
    const wchar_t* separator = base.find(L'?') != std::wstring::npos ? L"&_t=" : L"?_t=";
    return base + separator + std::to_wstring(secondsSince1970) + fragment;
}

std::wstring AddCacheBuster(const std::wstring& url) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return AddCacheBusterAt(url, static_cast<std::uint64_t>(seconds));
}

std::wstring UpdaterScriptFileName(std::uint32_t processId) {
    return L"kembra_updater_" + std::to_wstring(processId) + L".ps1";
}

std::wstring BuildUpdaterScript(std::uint32_t processId, const std::wstring& targetExe, const std::wstring& downloadUrl,
                                const UpdateTexts& texts) {
    const std::string templateBytes(reinterpret_cast<const char*>(kUpdaterScriptTemplate), kUpdaterScriptTemplateSize);
    const Placeholder values[] = {
        {L"PID_TO_WAIT", std::to_wstring(processId)},
        {L"TARGET_EXE", QuoteForPowerShell(targetExe)},
        {L"DOWNLOAD_URL", QuoteForPowerShell(downloadUrl)},
        {L"TITLE_TEXT", QuoteForPowerShell(texts.inProgressTitleEn + L" / " + texts.inProgressTitleAr)},
        {L"DOWNLOADING_TEXT", QuoteForPowerShell(Bilingual(texts.downloadingStatusEn, texts.downloadingStatusAr))},
        {L"RETRYING_TEXT", QuoteForPowerShell(Bilingual(texts.retryingStatusEn, texts.retryingStatusAr))},
        {L"INSTALLING_TEXT", QuoteForPowerShell(Bilingual(texts.installingStatusEn, texts.installingStatusAr))},
        {L"FAILED_TEXT", QuoteForPowerShell(Bilingual(texts.failedMessageEn, texts.failedMessageAr))},
    };
    // Line ends are settled before the values go in: their line feeds belong to the texts.
    return FillPlaceholders(WithCrLf(Utf8ToWide(templateBytes)), values, std::size(values));
}

std::string EncodeUpdaterScriptFile(const std::wstring& scriptText) {
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + scriptText.size() * 2);
    for (const wchar_t unit : scriptText) {
        const auto value = static_cast<std::uint16_t>(unit);
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>(value >> 8);
    }
    return bytes;
}

std::wstring SystemPowerShellPath(const std::wstring& systemFolder) {
    std::wstring path = systemFolder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path + L"WindowsPowerShell\\v1.0\\powershell.exe";
}

std::wstring BuildUpdaterCommandLine(const std::wstring& powerShellPath, const std::wstring& scriptPath) {
    // Quoted: the system folder's path may hold blanks.
    return L"\"" + powerShellPath + L"\" -ExecutionPolicy Bypass -NoProfile -WindowStyle Hidden -File \"" + scriptPath +
           L"\"";
}
