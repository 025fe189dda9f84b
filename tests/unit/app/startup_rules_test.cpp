#include "app/startup_rules.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "app/win_handles.h"

namespace {

// The arguments as the program itself splits its command line.
std::vector<std::wstring> ArgsOf(const std::wstring& fullCommandLine) {
    int count = 0;
    UniqueLocalMemory argv(CommandLineToArgvW(fullCommandLine.c_str(), &count));
    auto* list = static_cast<LPWSTR*>(argv.Get());
    return list != nullptr ? std::vector<std::wstring>(list, list + count) : std::vector<std::wstring>{};
}

}  // namespace

TEST(InstanceKey, DependsOnlyOnWhetherAnyArgumentWasGiven) {
    EXPECT_EQ(BuildInstanceKey(L"MR Orvel Quint", L""), L"MR Orvel Quint|init");
    EXPECT_EQ(BuildInstanceKey(L"MR Orvel Quint", L"word"), L"MR Orvel Quint|player");
    EXPECT_EQ(BuildInstanceKey(L"MR Orvel Quint", L" "), L"MR Orvel Quint|player");
    EXPECT_EQ(BuildInstanceKey(L"MR Orvel Quint", L"orvel-quint:a:b:c"), L"MR Orvel Quint|player");
}

TEST(StartupLink, TakesTheFirstArgumentOrTheWholeCommandLine) {
    const struct {
        std::wstring afterProgram;  // lpCmdLine: the command line after the program's name
        std::wstring link;
        bool player;
    } cases[] = {
        {L"", L"", false},
        {L"\"orvel-quint://a:b:c/\"", L"orvel-quint://a:b:c/", true},
        {L"orvel-quint:a:b:c second", L"orvel-quint:a:b:c", true},
        {L"ORVEL-QUINT:a:b:c", L"ORVEL-QUINT:a:b:c", true},  // the mode test ignores case
        {L"word", L"word", false},                              // an argument that is no link: init mode
        {L"\"\" \"orvel-quint:a:b:c\"", L"\"\" \"orvel-quint:a:b:c\"", true},  // empty first argument: all of it
        {L"\"\" ORVEL-QUINT:a:b:c", L"", false},  // the fallback needs the marker in lower case
        {L"\"\"", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        const std::wstring link = SelectLink(ArgsOf(L"\"C:\\My Apps\\orvel-quint.exe\" " + c.afterProgram),
                                             c.afterProgram);
        EXPECT_EQ(link, c.link);
        EXPECT_EQ(IsPlayerLink(link), c.player);
    }
    EXPECT_EQ(SelectLink({}, L"x orvel-quint:y"), L"x orvel-quint:y");  // no argument list at all
}

TEST(ServerErrorText, IsTheTextAfterALeadingServerPrefix) {
    const struct {
        std::string code;
        std::optional<std::string> text;
    } cases[] = {
        {"server:انتهت صلاحية الرابط", "انتهت صلاحية الرابط"},
        {"server:", ""},
        {"server", std::nullopt},  // fewer than 7 bytes
        {"Server:x", std::nullopt},
        {"exception_server:x", std::nullopt},
        {"api_content_data_failed", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ServerErrorText(c.code), c.text);
    }
}
