#include "app/fatal_error_texts.h"

#include "app/text_utils.h"

std::wstring WidenBytes(const std::string& bytes) {
    std::wstring wide;
    wide.reserve(bytes.size());
    for (const char c : bytes) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

std::wstring EscapeForDiagnosticPage(const std::wstring& text) {
    const std::wstring escaped = HtmlEscape(text);
    std::wstring out;
    out.reserve(escaped.size());
    for (const wchar_t c : escaped) {
        if (c == L'%') {
            out.append(L"&#37;");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::wstring BuildDiagnosticCommandLine(const std::wstring& caption, const std::wstring& englishText,
                                        const std::wstring& arabicText, const std::wstring& wideCode) {
    const std::wstring title = EscapeForDiagnosticPage(caption);
    std::wstring line;
    line.reserve(4096);
    line.append(L"mshta \"about:<html><head><title>").append(title).append(L"</title>");
    line.append(L"<hta:application id='diag' border='dialog' innerborder='no' scroll='no' ");
    line.append(L"maximizebutton='no' minimizebutton='no' sysmenu='yes' ");
    line.append(L"windowstate='normal' />");
    line.append(L"<style>");
    line.append(L"body{font-family:Segoe UI,Tahoma,sans-serif;background:#1a1a2e;color:#eee;");
    line.append(L"margin:0;padding:20px;display:flex;flex-direction:column;align-items:center;}");
    line.append(L".icon{font-size:48px;margin-bottom:10px;}");
    line.append(L"h2{color:#e94560;margin:5px 0 10px;font-size:18px;}");
    line.append(L"p{text-align:center;font-size:13px;line-height:1.5;margin:5px 0;color:#ccc;}");
    line.append(L".ar{direction:rtl;font-family:Segoe UI,Tahoma,sans-serif;}");
    line.append(L"textarea{width:90%;height:60px;margin:10px 0;padding:8px;font-family:Consolas,monospace;");
    line.append(L"font-size:11px;background:#0f3460;color:#e94560;border:1px solid #e94560;");
    line.append(L"border-radius:4px;resize:none;text-align:center;}");
    line.append(L".btn{padding:8px 24px;background:#e94560;color:#fff;border:none;border-radius:4px;");
    line.append(L"font-size:13px;cursor:pointer;margin:5px;}");
    line.append(L".btn:hover{background:#c73e54;}");
    line.append(L".info{font-size:11px;color:#888;margin-top:8px;}");
    line.append(L"</style></head><body>");
    line.append(L"<div class='icon'>&#9888;</div>");
    line.append(L"<h2>").append(title).append(L"</h2>");
    line.append(L"<p>").append(EscapeForDiagnosticPage(englishText)).append(L"</p>");
    line.append(L"<p class='ar'>").append(EscapeForDiagnosticPage(arabicText)).append(L"</p>");
    line.append(L"<p style='margin-top:15px;color:#e94560;font-size:12px;'>");
    line.append(L"&#128274; Diagnostic Code / ").append(L"كود التشخيص").append(L"</p>");
    line.append(L"<textarea id='dc' readonly onclick='this.select()'>")
        .append(EscapeForDiagnosticPage(wideCode))
        .append(L"</textarea>");
    line.append(L"<div>");
    line.append(L"<button class='btn' onclick='copyCode()'>&#128203; Copy Code</button>");
    line.append(L"<button class='btn' style='background:#555;' onclick='window.close()'>Close</button>");
    line.append(L"</div>");
    line.append(L"<p class='info'>The code has been copied to your clipboard automatically.</p>");
    line.append(L"<p class='info'>Please send this code to support for assistance.</p>");
    line.append(L"<p class='info ar'>");
    line.append(L"تم نسخ الكود ").append(L"تلقائياً. ").append(L"يرجى إرساله ").append(L"للدعم الفني.");
    line.append(L"</p>");
    line.append(L"<script>");
    line.append(L"function copyCode(){var t=document.getElementById('dc');");
    line.append(L"t.select();document.execCommand('copy');}");
    line.append(L"window.resizeTo(700,580);window.moveTo(");
    line.append(L"(screen.width-700)/2,(screen.height-580)/2);");
    line.append(L"</script></body></html>\"");
    return line;
}

std::wstring CountdownLineEnglish(int secondsLeft) {
    return L"Application will close in " + std::to_wstring(secondsLeft) + L" seconds...";
}

std::wstring CountdownLineArabic(int secondsLeft) {
    return L"سيتم إغلاق التطبيق خلال " + std::to_wstring(secondsLeft) + L" ثوانٍ...";
}

int CountdownWindowHeight(const std::wstring& code) {
    return code.empty() ? 500 : 600;
}

std::wstring BuildCountdownFallbackText(const std::wstring& englishText, const std::wstring& arabicText, int seconds) {
    return englishText + L"\n\n" + arabicText + L"\n\nThe application will close in " + std::to_wstring(seconds) +
           L" seconds.";
}

std::wstring BuildDiagnosticFallbackText(const std::wstring& englishText, const std::wstring& arabicText,
                                         const std::wstring& wideCode) {
    return englishText + L"\n\n" + arabicText + L"\n\nDiagnostic Code:\n" + wideCode;
}
