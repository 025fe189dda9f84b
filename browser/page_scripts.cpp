#include "browser/page_scripts.h"

#include <map>
#include <string>

#include "app/text_utils.h"
#include "browser/embedded_texts.h"

namespace {

std::wstring Text(const EmbeddedText& text) {
    return Utf8ToWide(std::string(reinterpret_cast<const char*>(text.data), text.size));
}

// Replaces each "{{name}}" of the template by its value in one pass, so a value that itself holds a placeholder's
// spelling is never filled again. A placeholder without a value stays as written.
std::wstring Fill(const std::wstring& templ, const std::map<std::wstring, std::wstring>& values) {
    std::wstring out;
    std::wstring::size_type at = 0;
    while (at < templ.size()) {
        const std::wstring::size_type open = templ.find(L"{{", at);
        if (open == std::wstring::npos) break;
        const std::wstring::size_type close = templ.find(L"}}", open + 2);
        if (close == std::wstring::npos) break;
        out.append(templ, at, open - at);
        const auto value = values.find(templ.substr(open + 2, close - open - 2));
        if (value != values.end()) {
            out += value->second;
        } else {
            out.append(templ, open, close + 2 - open);
        }
        at = close + 2;
    }
    out.append(templ, at, std::wstring::npos);
    return out;
}

}  // namespace

std::wstring LoaderScript() {
    return Text(embedded::kLoaderScript);
}

std::wstring PrintBlockScript() {
    return Text(embedded::kPrintBlockScript);
}

std::wstring WatermarkScript(const std::wstring& watermarkText) {
    return Fill(Text(embedded::kWatermarkScript), {{L"watermark", JsStringEscape(watermarkText)}});
}

std::wstring PrintButtonScript() {
    return Text(embedded::kPrintButtonScript);
}

std::wstring NavBarScript() {
    return Text(embedded::kNavBarScript);
}

std::wstring CustomScriptWrapper(const std::wstring& customPageJs) {
    return L"(function(){function run(){" + customPageJs +
           L"}if(document.readyState==='loading'){document.addEventListener('DOMContentLoaded',run);}else{run();}})();";
}

std::wstring BuildPlayerPageHtml(const std::wstring& url, const std::wstring& watermark, const std::wstring& title) {
    return Fill(Text(embedded::kPlayerPage),
                {{L"title", HtmlEscape(title)}, {L"url", HtmlEscape(url)}, {L"watermark", HtmlEscape(watermark)}});
}
