#include "app/fatal_error_texts.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "app/win_handles.h"

namespace {

const std::wstring kCaption = L"Link Error - خطأ في الرابط";
const std::wstring kEnglish =
    L"Failed to process the content link.\nIf the problem persists, send the diagnostic code below to support.";
const std::wstring kArabic =
    L"فشل في معالجة رابط المحتوى.\nإذا استمرت المشكلة، يرجى إرسال الكود التشخيصي أدناه للدعم الفني.";

// The arguments the system hands the started program, split as its C runtime splits them.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
    int count = 0;
    UniqueLocalMemory argv(CommandLineToArgvW(commandLine.c_str(), &count));
    std::vector<std::wstring> args;
    auto* list = static_cast<LPWSTR*>(argv.Get());
    for (int i = 0; list != nullptr && i < count; ++i) args.emplace_back(list[i]);
    return args;
}

std::size_t CountOf(const std::wstring& text, const std::wstring& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::wstring::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

}  // namespace

TEST(DiagnosticPageEscape, TurnsMarkupQuotesAndPercentIntoEntities) {
    const struct {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"", L""},
        {L"plain ASCII 123", L"plain ASCII 123"},
        {L"<b>&\"'%", L"&lt;b&gt;&amp;&quot;&#39;&#37;"},
        {L"100%25", L"100&#37;25"},  // a percent-escape must not reach the about: address
        {L"&#37;", L"&amp;#37;"},    // an entity in the input stays literal text
        {L"C:\\folder\\", L"C:\\folder\\"},
        {L"كود\nline", L"كود\nline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(EscapeForDiagnosticPage(c.in), c.out);
    }
}

TEST(DiagnosticCommandLine, IsMshtaWithTheWholePageAsOneArgument) {
    const std::wstring line = BuildDiagnosticCommandLine(kCaption, kEnglish, kArabic, L"AbC+/=");
    EXPECT_EQ(line.rfind(L"mshta \"about:<html><head><title>", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 24), L"</script></body></html>\"");
    EXPECT_EQ(CountOf(line, L"\""), 2u);

    const auto args = SplitCommandLine(line);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], L"mshta");
    EXPECT_EQ(args[1], line.substr(7, line.size() - 8));
}

TEST(DiagnosticCommandLine, PlacesTheEscapedTextsInTheirElements) {
    const std::wstring line = BuildDiagnosticCommandLine(L"Cap<1>", L"En & 'x'", L"عربي \"y\" 5%", L"SSL_h%41st");
    const std::wstring expectedInOrder[] = {
        L"<title>Cap&lt;1&gt;</title>",
        L"<h2>Cap&lt;1&gt;</h2>",
        L"<p>En &amp; &#39;x&#39;</p>",
        L"<p class='ar'>عربي &quot;y&quot; 5&#37;</p>",
        L"&#128274; Diagnostic Code / كود التشخيص</p>",
        L"<textarea id='dc' readonly onclick='this.select()'>SSL_h&#37;41st</textarea>",
        L"<button class='btn' onclick='copyCode()'>&#128203; Copy Code</button>",
        L"onclick='window.close()'>Close</button>",
        L"<p class='info ar'>تم نسخ الكود تلقائياً. يرجى إرساله للدعم الفني.</p>",
        L"window.resizeTo(700,580);window.moveTo((screen.width-700)/2,(screen.height-580)/2);",
    };
    std::size_t from = 0;
    for (const auto& piece : expectedInOrder) {
        SCOPED_TRACE(piece);
        const auto at = line.find(piece, from);
        ASSERT_NE(at, std::wstring::npos);
        from = at + piece.size();
    }
    EXPECT_EQ(CountOf(line, L"\""), 2u);
}

TEST(DiagnosticCommandLine, OutsideTextCannotEndTheArgumentOrAddMarkup) {
    const std::wstring hostile = L"x\" & calc.exe & \"<script>alert(1)</script>%3Cscript%3E\\";
    const std::wstring line = BuildDiagnosticCommandLine(hostile, hostile, hostile, hostile);
    const auto args = SplitCommandLine(line);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(CountOf(line, L"<script>"), 1u);  // only the page's own script
    EXPECT_EQ(CountOf(line, L"%3C"), 0u);
}

TEST(DiagnosticCommandLine, KeepsAnEmptyCodeBox) {
    const std::wstring line = BuildDiagnosticCommandLine(kCaption, kEnglish, kArabic, L"");
    EXPECT_NE(line.find(L"onclick='this.select()'></textarea>"), std::wstring::npos);
}

TEST(CountdownTexts, FormatTheSecondsAndTheFallbackBoxes) {
    EXPECT_EQ(CountdownLineEnglish(10), L"Application will close in 10 seconds...");
    EXPECT_EQ(CountdownLineEnglish(1), L"Application will close in 1 seconds...");
    EXPECT_EQ(CountdownLineArabic(9), L"سيتم إغلاق التطبيق خلال 9 ثوانٍ...");
    EXPECT_EQ(BuildCountdownFallbackText(L"En", L"Ar", 10), L"En\n\nAr\n\nThe application will close in 10 seconds.");
    EXPECT_EQ(BuildDiagnosticFallbackText(L"En", L"Ar", L"C0DE"), L"En\n\nAr\n\nDiagnostic Code:\nC0DE");
    EXPECT_EQ(CountdownWindowHeight(L""), 500);
    EXPECT_EQ(CountdownWindowHeight(L"x"), 600);
}

TEST(WidenBytes, KeepsEachByteAsOneUnit) {
    EXPECT_EQ(WidenBytes(""), L"");
    EXPECT_EQ(WidenBytes("SSL_api.kembra-net.test"), L"SSL_api.kembra-net.test");
    EXPECT_EQ(WidenBytes(std::string("\xE9\x01\x7F", 3)), std::wstring(L"\u00E9\u0001\u007F"));
}
