#include "app/instance_lock.h"

#include <gtest/gtest.h>

#include "app/win_handles.h"

namespace {

const std::wstring kPrefix = L"Local\\KembraPlayer.WebView2.";

}  // namespace

// Expected hashes come from an independent implementation; re-derive one with
//   python3 -c 'import array,functools,sys;print("%x"%functools.reduce(lambda h,u:((h^(u+32 if 65<=u<=90 else u))*0x100000001B3)%2**64,array.array("H",sys.argv[1].encode("utf-16-le")),0x14650FB0739D0383))' 'KEY'
TEST(InstanceMutexName, MatchesIndependentlyComputedHashes) {
    const struct {
        std::wstring key;
        const wchar_t* hash;
    } cases[] = {
        {L"", L"14650fb0739d0383"},  // the basis itself
        {L"abc", L"e16801510db89efd"},
        {L"MR Orvel Quint|init", L"d74a3554d5bed13b"},
        {L"MR Orvel Quint|player", L"81fdc99333a39b8"},  // 15 digits: no leading zero
        {L"\u0628", L"44bf53d473d0a191"},                  // a unit above 0xFF is XORed whole
        {L"\u00C4", L"44bcefd473cc91a5"},                  // a non-ASCII capital is not folded
        {L"\u00E4", L"44bd0fd473ccc805"},
        {L"\xD83D\xDE00", L"799b95033636996e"},            // one step per surrogate unit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(BuildInstanceMutexName(c.key), kPrefix + c.hash);
    }
}

TEST(InstanceMutexName, FoldsOnlyAsciiCase) {
    EXPECT_EQ(BuildInstanceMutexName(L"A"), BuildInstanceMutexName(L"a"));
    EXPECT_EQ(BuildInstanceMutexName(L"MR ORVEL QUINT|INIT"), BuildInstanceMutexName(L"mr orvel quint|init"));
    EXPECT_NE(BuildInstanceMutexName(L"MR Orvel Quint|init"), BuildInstanceMutexName(L"MR Orvel Quint|player"));
}

TEST(InstanceMutexName, NamesAMutexTheSessionSharesByName) {
    const std::wstring name = BuildInstanceMutexName(L"instance lock test");
    UniqueKernelHandle first(CreateMutexW(nullptr, FALSE, name.c_str()));
    const DWORD firstError = GetLastError();
    ASSERT_TRUE(first) << firstError;
    EXPECT_NE(firstError, static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    UniqueKernelHandle second(CreateMutexW(nullptr, FALSE, name.c_str()));
    const DWORD error = GetLastError();
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}
