/*
 * Matches a whole text against a wildcard pattern by recursion, case-sensitively.
 */
#include "webview2/standin/standin_resources.h"

namespace standin {

bool WildcardMatch(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'\0') return *text == L'\0';
    // The star first matches nothing, then swallows one character and stays in force: "a*c" on
    // "abc" swallows the b.
    if (*pattern == L'*') return WildcardMatch(pattern + 1, text) || (*text && WildcardMatch(pattern, text + 1));
    if (*text == L'\0') return false;
    return (*pattern == L'?' || *pattern == *text) && WildcardMatch(pattern + 1, text + 1);
}

}  // namespace standin
