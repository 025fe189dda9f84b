#include "app/content_link.h"

#include <windows.h>

#include <exception>
#include <optional>

#include "app/app_config.h"
#include "app/link_envelope.h"
#include "app/scrambled_text.h"
#include "app/text_utils.h"
#include "app/video_urls.h"
#include "edition_settings.h"
#include "platform/content_api.h"
#include "platform/http_client.h"

namespace {

bool IsSlash(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// The link key for the life of one ParseSchemeArgs call: revealed on construction, zeroed before its memory goes.
class LinkKey {
public:
    LinkKey() : bytes_(edition::kLinkKey.size, '\0') {
        RevealInto(edition::kLinkKey, reinterpret_cast<unsigned char*>(bytes_.data()));
    }
    ~LinkKey() { SecureZeroMemory(bytes_.data(), bytes_.size()); }
    LinkKey(const LinkKey&) = delete;
    LinkKey& operator=(const LinkKey&) = delete;

    const std::string& Get() const { return bytes_; }

private:
    std::string bytes_;
};

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Failures of this optional script are no failures of the link.
void FetchCustomPageScript(std::int32_t contentId) {
    try {
        const std::wstring address = RevealWide(edition::kCustomScriptEndpoint) + std::to_wstring(contentId);
        HttpClient client;
        const HttpResponse response = client.Get(address);
        if (response.ok) GetAppConfig()->customPageJs = Utf8ToWide(response.body);
    } catch (...) {
    }
}

void ApplyContentRecord(const ContentData& record) {
    AppConfig* config = GetAppConfig();
    const bool showsDirect = record.type == "video" || record.type == "zoom" || record.type == "zoom_url" ||
                             IsZoomUrl(Utf8ToWide(record.url));
    config->contentType = showsDirect ? L"url_direct" : Utf8ToWide(record.type);
    config->watermarkText = Utf8ToWide(record.watermark);

    const std::wstring videoUrl = Utf8ToWide(record.videoUrl);
    if (IsYouTubeUrl(videoUrl)) {
        config->contentUrl = NormalizeYouTubeUrl(videoUrl);
        config->contentType = L"url_direct";
        FetchCustomPageScript(record.id);
    } else {
        config->contentUrl = Utf8ToWide(record.url);
    }
}

// Steps from the key on; exceptions are left to the caller.
bool ResolveParts(const std::vector<std::wstring>& parts, std::string& errorOut) {
    const LinkKey key;
    const std::string access = DecryptEnvelope(WideToUtf8(parts[0]), key.Get());
    const std::string content = DecryptEnvelope(WideToUtf8(parts[1]), key.Get());
    const std::string tenant = DecryptEnvelope(WideToUtf8(parts[2]), key.Get());
    if (access.empty() || content.empty() || tenant.empty()) {
        errorOut = "decrypt_failed_empty_strings";
        return false;
    }

    AppConfig* config = GetAppConfig();
    // Set before the content is resolved, so it names the tenant also when a later step fails.
    config->homeUrl = Utf8ToWide(TrimTrailingSlashes(tenant));

    const std::wstring direct = Utf8ToWide(content);
    if (StartsWith(direct, L"http://") || StartsWith(direct, L"https://")) {
        config->contentUrl = direct;
        config->contentType = L"url_direct";
        config->watermarkText.clear();
        return true;
    }

    std::string message;
    const std::optional<ContentData> record = GetContentData(config->homeUrl, content, access, &message);
    if (!record) {
        errorOut = message.empty() ? std::string("api_content_data_failed") : "server:" + message;
        return false;
    }
    ApplyContentRecord(*record);
    return true;
}

}  // namespace

std::string TrimTrailingSlashes(std::string text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

std::vector<std::wstring> SplitLinkPayload(const std::wstring& link, const std::wstring& schemeName) {
    std::wstring text = UrlDecode(link);
    for (wchar_t& c : text) {
        if (c == L' ') c = L'+';  // a '+' of the Base64 text that arrived as a blank
    }

    const std::wstring prefix = ToLower(schemeName) + L":";
    if (const auto at = ToLower(text).find(prefix); at != std::wstring::npos) text = text.substr(at + prefix.size());

    while (!text.empty() && IsSlash(text.back())) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && IsSlash(text[first])) ++first;
    return SplitString(text.substr(first), L':');
}

bool ParseSchemeArgs(const std::wstring& link, std::string& errorOut) {
    try {
        const std::vector<std::wstring> parts = SplitLinkPayload(link, GetAppConfig()->schemeName);
        if (parts.size() < 3) {
            errorOut = "split_failed_parts_" + std::to_string(parts.size());
            return false;
        }
        return ResolveParts(parts, errorOut);
    } catch (const std::exception& error) {
        const std::string what = error.what() != nullptr ? error.what() : "";
        errorOut = what.empty() ? std::string("unknown_exception") : "exception_" + what;
    } catch (...) {
        errorOut = "unknown_exception";
    }
    return false;
}
