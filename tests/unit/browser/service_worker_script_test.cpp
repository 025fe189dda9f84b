#include "browser/service_worker_script.h"

#include <gtest/gtest.h>

#include "tests/unit/support/test_text.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace {

// The code with the contents of string literals and comments blanked out, so brackets and words inside them do not
// count; empty when a literal or comment is left open. Enough for scripts without regular-expression or template
// literals (a backtick counts as an open literal, which the plain-ES5 script must not have anyway).
std::optional<std::string> CodeOutsideLiterals(const std::string& script) {
    std::string code;
    size_t i = 0;
    while (i < script.size()) {
        const char c = script[i];
        if (c == '\'' || c == '"') {
            const size_t end = [&] {
                for (size_t j = i + 1; j < script.size(); ++j) {
                    if (script[j] == '\\') ++j;
                    else if (script[j] == c) return j;
                    else if (script[j] == '\n') break;
                }
                return std::string::npos;
            }();
            if (end == std::string::npos) return std::nullopt;
            code += c;
            code.append(end - i - 1, ' ');
            code += c;
            i = end + 1;
        } else if (script.compare(i, 2, "//") == 0) {
            const size_t end = script.find('\n', i);
            i = end == std::string::npos ? script.size() : end;
        } else if (script.compare(i, 2, "/*") == 0) {
            const size_t end = script.find("*/", i + 2);
            if (end == std::string::npos) return std::nullopt;
            code += ' ';
            i = end + 2;
        } else if (c == '`') {
            return std::nullopt;
        } else {
            code += c;
            ++i;
        }
    }
    return code;
}

// One statement that calls a parenthesised function expression and declares nothing outside it: "(function ...)();"
// or "(function ...());", brackets balanced, nothing after it but white space.
bool IsOneWrappedCall(const std::string& script) {
    const std::optional<std::string> code = CodeOutsideLiterals(script);
    if (!code) return false;
    const std::string& s = *code;
    size_t i = s.find_first_not_of(" \t\r\n");
    if (i == std::string::npos || s[i] != '(' || s.compare(i + 1, 8, "function") != 0) return false;
    std::string open;
    size_t close = std::string::npos;
    for (size_t j = i; j < s.size() && close == std::string::npos; ++j) {
        const char c = s[j];
        if (c == '(' || c == '[' || c == '{') {
            open += c;
        } else if (c == ')' || c == ']' || c == '}') {
            const char expected = c == ')' ? '(' : c == ']' ? '[' : '{';
            if (open.empty() || open.back() != expected) return false;
            open.pop_back();
            if (open.empty()) close = j;
        }
    }
    if (close == std::string::npos) return false;
    std::string rest;
    for (size_t j = close + 1; j < s.size(); ++j) {
        if (!std::isspace(static_cast<unsigned char>(s[j]))) rest += s[j];
    }
    // "(function(){}())" closes on its last ')'; "(function(){})()" leaves "()" behind.
    return rest == "();" || (rest == ";" && s[close - 1] == ')');
}

std::string AsciiLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The shape check itself, so that a passing script test means something.
TEST(ServiceWorkerScript, ShapeCheckTellsOneWrappedCallFromOtherCode) {
    struct Case {
        std::string script;
        bool wrapped;
    };
    const std::vector<Case> cases = {
        {"(function () { var a = 1; })();\n", true},
        {"  (function () { f(a[0]); }());", true},
        {"(function () { var s = ')}'; /* } */ // )\n})();", true},
        {"(function () {})();\nvar leaked = 1;", false},          // a second statement at the top
        {"var leaked = (function () {})();", false},              // declares a global
        {"(function () {})(); (function () {})();", false},
        {"(function () {})()", false},                            // a script joined after it would be called
        {"(function () { f(; })();", false},                      // unbalanced
        {"(function () { var s = 'open; })();", false},           // literal never closed
        {"(function () { /* open })();", false},
        {"(function () { var s = `t`; })();", false},
        {"function f() {} f();", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOneWrappedCall(c.script), c.wrapped) << c.script;
    }
}

TEST(ServiceWorkerScript, IsOneSelfContainedStatement) {
    const std::wstring script = BuildServiceWorkerBlockScript();
    EXPECT_TRUE(IsOneWrappedCall(Narrow(script))) << Narrow(script);
}

// Plain printable ASCII survives every hop to the page (UTF-16 to the browser, UTF-8 in traces, inlined into a page)
// and holds no line or paragraph separator that older engines reject inside literals.
TEST(ServiceWorkerScript, IsPlainAscii) {
    const std::wstring script = BuildServiceWorkerBlockScript();
    ASSERT_FALSE(script.empty());
    for (size_t i = 0; i < script.size(); ++i) {
        const wchar_t c = script[i];
        EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c == L'\n') << "unit " << static_cast<unsigned>(c) << " at " << i;
    }
}

// It may end up inside a <script> element, and it must not wait for anything: it acts once, as the document starts.
TEST(ServiceWorkerScript, HoldsNoMarkupBreakersAndNoTimers) {
    const std::string script = AsciiLower(Narrow(BuildServiceWorkerBlockScript()));
    for (const char* forbidden : {"</script", "<script", "<!--", "-->", "settimeout", "setinterval",
                                  "requestanimationframe", "requestidlecallback"}) {
        EXPECT_EQ(script.find(forbidden), std::string::npos) << forbidden;
    }
}
