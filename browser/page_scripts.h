#pragma once
// The page scripts injected into every document of the two windows, and the generated player page. Pure builders:
// the texts are those of browser/pages, with their placeholders filled.

#include <string>

std::wstring LoaderScript();
std::wstring PrintBlockScript();
// The watermark text stands inside a single-quoted string of the script, escaped with JsStringEscape.
std::wstring WatermarkScript(const std::wstring& watermarkText);
std::wstring PrintButtonScript();
std::wstring NavBarScript();
// Runs customPageJs once per document, at DOMContentLoaded or at once when the document is past it.
std::wstring CustomScriptWrapper(const std::wstring& customPageJs);

// The page that frames content the player cannot open directly, under the watermark; posts "pageLoaded".
std::wstring BuildPlayerPageHtml(const std::wstring& url, const std::wstring& watermark, const std::wstring& title);
