#include "platform/content_api.h"

std::wstring NormalizeBaseUrl(const std::wstring& text) {
    std::wstring result = text;
    while (!result.empty() && (result.back() == L'/' || result.back() == L'\\')) result.pop_back();
    if (result.empty()) return result;
    if (result.find(L"://") != std::wstring::npos) return result;
    return L"https://" + result;
}
