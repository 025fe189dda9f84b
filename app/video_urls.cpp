/*
 * Rewrites the different forms of a YouTube address into one embed address and recognises YouTube
 * and Zoom addresses by searching for their domains. The searches run on a lower-cased copy, so
 * the edition's domains match only if they are lower case themselves. The current home address
 * goes along as the origin parameter, and an address without a usable id comes back unchanged.
 */
#include "app/video_urls.h"

#include "app/app_config.h"
#include "app/text_utils.h"
#include "edition_settings.h"

namespace {

constexpr size_t npos = std::wstring::npos;

// Cuts from url itself, so the id keeps its case; the markers are found in the lower-cased copy, whose
// positions are the same because ToLower changes no length.
std::wstring CutUntil(const std::wstring& url, size_t start, size_t end) {
    return url.substr(start, end == npos ? npos : end - start);
}

// Shorts and live ids end at a '/' first, and only without one at a '?'.
std::wstring CutPathId(const std::wstring& url, size_t start) {
    size_t end = url.find(L'/', start);
    if (end == npos) end = url.find(L'?', start);
    return CutUntil(url, start, end);
}

std::wstring OriginParameterValue() {
    return UrlEncode(GetAppConfig()->homeUrl);
}

}  // namespace

std::wstring NormalizeYouTubeUrl(const std::wstring& url) {
    const std::wstring lower = ToLower(url);
    const std::wstring shortLink = std::wstring(edition::kYouTubeShortDomain) + L"/";

    std::wstring id;
    // The first form that matches decides, so "v=" counts only when no path form is present. For
    // "/watch?v=AbC&t=5" the cut starts two past the 'v' and stops at '&', giving "AbC".
    if (const size_t at = lower.find(shortLink); at != npos) {
        const size_t start = at + shortLink.size();
        id = CutUntil(url, start, url.find(L'?', start));
    } else if (lower.find(L"/embed/") != npos) {
        // The function's own results carry an origin too, so passing one through again adds no
        // second parameter.
        if (url.find(L"origin=") != npos) return url;
        const wchar_t* separator = url.find(L'?') != npos ? L"&" : L"?";
        return url + separator + L"origin=" + OriginParameterValue();
    } else if (const size_t shorts = lower.find(L"/shorts/"); shorts != npos) {
        id = CutPathId(url, shorts + 8);
    } else if (const size_t live = lower.find(L"/live/"); live != npos) {
        id = CutPathId(url, live + 6);
    } else if (const size_t watch = lower.find(L"v="); watch != npos) {
        const size_t start = watch + 2;
        id = CutUntil(url, start, url.find(L'&', start));
    } else {
        return url;
    }

    while (!id.empty() && id.back() == L'/') id.pop_back();
    if (id.empty()) return url;
    return std::wstring(L"https://") + edition::kYouTubeEmbedHost + L"/embed/" + id + L"?origin=" +
           OriginParameterValue();
}

bool IsYouTubeUrl(const std::wstring& url) {
    const std::wstring lower = ToLower(url);
    return lower.find(edition::kYouTubeMainDomain) != npos || lower.find(edition::kYouTubeShortDomain) != npos;
}

bool IsZoomUrl(const std::wstring& url) {
    const std::wstring lower = ToLower(url);
    // A '.' or "//" must stand directly before the domain, so a longer name that merely ends in it
    // does not match.
    const std::wstring domain = edition::kZoomMainDomain;
    return lower.find(L"." + domain) != npos || lower.find(L"//" + domain) != npos;
}
