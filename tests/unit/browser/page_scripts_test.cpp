#include "browser/page_scripts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/support/test_text.h"

namespace {

// The generated page as its pieces join, with the three filled values given already escaped.
std::wstring ExpectedPage(const std::wstring& title, const std::wstring& url, const std::wstring& watermark) {
    return L"<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + title +
           L"</title><style>*{margin:0;padding:0;}html,body{width:100%;height:100%;overflow:hidden;}"
           L"iframe{width:100%;height:100%;border:none;}</style></head><body><iframe src='" + url +
           L"' allowfullscreen allow='accelerometer;autoplay;clipboard-write;encrypted-media;gyroscope;"
           L"picture-in-picture'></iframe><div style='position:fixed;top:0;left:0;width:100%;height:100%;"
           L"pointer-events:none;z-index:9999;opacity:0.15;display:flex;align-items:center;justify-content:center;"
           L"font-size:3vw;color:red;transform:rotate(-30deg);font-family:Arial,sans-serif;font-weight:bold;'>" +
           watermark + L"</div><script>window.chrome.webview.postMessage('pageLoaded');</script></body></html>";
}

}  // namespace

TEST(PlayerPage, PiecesJoinedWithEveryValueHtmlEscaped) {
    EXPECT_EQ(BuildPlayerPageHtml(L"https://files.test/a?x=1&y='2'", L"<b>\"Sara\" & co</b>", L"MR Orvel Quint"),
              ExpectedPage(L"MR Orvel Quint", L"https://files.test/a?x=1&amp;y=&#39;2&#39;",
                           L"&lt;b&gt;&quot;Sara&quot; &amp; co&lt;/b&gt;"));
    EXPECT_EQ(BuildPlayerPageHtml(L"", L"", L""), ExpectedPage(L"", L"", L""));
}

TEST(PlayerPage, AValueThatSpellsAPlaceholderIsNotFilledAgain) {
    const std::wstring page = BuildPlayerPageHtml(L"{{watermark}}", L"{{url}}", L"{{title}}");
    EXPECT_EQ(page, ExpectedPage(L"{{title}}", L"{{watermark}}", L"{{url}}"));
}

TEST(PageScripts, WatermarkTextStaysInsideItsStringLiteral) {
    const std::wstring text = L"a'b\"c\\d\ne\rf</script><g>";
    const std::wstring script = WatermarkScript(text);
    const std::wstring literal = L"var text = 'a\\'b\\\"c\\\\d\\ne\\rf\\x3C/script\\x3E\\x3Cg\\x3E';";
    EXPECT_NE(script.find(literal), std::wstring::npos) << Narrow(script);
    EXPECT_EQ(script.find(L"{{"), std::wstring::npos);
    // The rest of the script is the same text whatever the watermark.
    const std::wstring plain = WatermarkScript(L"x");
    EXPECT_EQ(script.substr(0, script.find(L"var text")), plain.substr(0, plain.find(L"var text")));
}

TEST(PageScripts, FixedScriptsCarryTheirGuardsAndNoPlaceholder) {
    const struct {
        std::wstring script;
        const wchar_t* guard;
    } cases[] = {
        {LoaderScript(), L"_kembraLoaderAdded"},         {PrintBlockScript(), L"_kembraPrintBlockAdded"},
        {WatermarkScript(L""), L"_kembraWatermarkAdded"}, {PrintButtonScript(), L"_kembraPrintBtnAdded"},
        {NavBarScript(), L"_kembraNavAdded"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(c.script.find(std::wstring(L"if (window.") + c.guard + L") return;"), std::wstring::npos)
            << Narrow(c.guard);
        EXPECT_EQ(c.script.find(L"{{"), std::wstring::npos) << Narrow(c.guard);
    }
    // Non-ASCII texts survive the embedding: the bilingual loading text and the toolbar icons.
    EXPECT_NE(LoaderScript().find(L"\u062c\u0627\u0631\u064a \u0627\u0644\u062a\u062d\u0645\u064a\u0644... Loading..."),
              std::wstring::npos);
    EXPECT_NE(NavBarScript().find(L"'\U0001F3E0'"), std::wstring::npos);
    EXPECT_NE(NavBarScript().find(L"'\u26F6'"), std::wstring::npos);
}

TEST(PageScripts, CustomScriptWrapperRunsTheScriptOncePerDocument) {
    EXPECT_EQ(CustomScriptWrapper(L"go();"),
              L"(function(){function run(){go();}if(document.readyState==='loading'){"
              L"document.addEventListener('DOMContentLoaded',run);}else{run();}})();");
}
