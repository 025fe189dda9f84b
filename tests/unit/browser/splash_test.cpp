// The splash: its size rule, premultiplied pixels, and the window over the edition's picture (linked in as
// resource 102) on the session's 1280 x 800 screen.
#include "browser/splash_rules.h"
#include "browser/splash_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/unit/support/message_pump.h"

namespace {

TEST(FitSplashSize, KeepsOrShrinksThePictureWithinLimitsAndSeventyPercentOfTheScreen) {
    struct Case {
        int imageW, imageH, maxW, maxH, screenW, screenH;
        SplashSize expected;
    };
    const Case cases[] = {
        {700, 394, 700, 450, 1920, 1080, {700, 394}},
        {700, 394, 700, 450, 1280, 720, {700, 394}},
        {700, 394, 700, 450, 1000, 700, {700, 394}},  // 70 % of 1000 x 700 is 700 x 490: the limits stay
        {700, 394, 700, 450, 800, 600, {560, 315}},   // limits 560 x 420
        {700, 394, 0, 0, 800, 600, {560, 315}},       // 0 acts as 700 x 450
        {700, 394, 0, 0, 1920, 1080, {700, 394}},
        {700, 394, 350, 450, 1920, 1080, {350, 197}},
        {1400, 788, 700, 450, 1920, 1080, {700, 394}},
        {700, 900, 700, 450, 1920, 1080, {350, 450}},  // the height decides
        {300, 200, 700, 450, 1920, 1080, {300, 200}},  // never enlarged
        {700, 394, 700, 450, 0, 0, {700, 394}},        // an unknown screen leaves the limits alone
        {700, 394, 700, 450, 1, 1, {700, 394}},        // 70 % of 1 is 0: no limit from that side
        {10000, 1, 700, 450, 1920, 1080, {700, 1}},    // a side that would round to 0 becomes 1
        {700, 394, 700, 450, 100, 100, {70, 39}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitSplashSize(c.imageW, c.imageH, c.maxW, c.maxH, c.screenW, c.screenH), c.expected)
            << c.imageW << "x" << c.imageH << " limits " << c.maxW << "x" << c.maxH << " screen " << c.screenW
            << "x" << c.screenH;
    }
}

TEST(PremultiplyRow, ScalesColoursByAlphaRoundingDown) {
    const std::vector<std::uint8_t> source = {
        255, 128, 1, 255,   // opaque: unchanged
        255, 128, 1, 0,     // transparent: black
        200, 100, 50, 128,  // 200*128/255 = 100.39 -> 100, 100*128/255 = 50.19 -> 50, 50*128/255 = 25.09 -> 25
        255, 255, 255, 1,
    };
    std::vector<std::uint8_t> destination(source.size(), 0xAA);
    PremultiplyRow(source.data(), destination.data(), 4);
    EXPECT_EQ(destination, (std::vector<std::uint8_t>{255, 128, 1, 255, 0, 0, 0, 0, 100, 50, 25, 128, 1, 1, 1, 1}));
}

class Splash : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(StartGdiplus()); }
    static void TearDownTestSuite() { ShutdownGdiplus(); }
    void TearDown() override { CloseSplash(); }
};

TEST_F(Splash, IsACentredLayeredTopmostToolWindowOfThePictureSize) {
    HWND splash = CreateSplashWindow(nullptr, 700, 450);
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(SplashWindow, splash);
    EXPECT_TRUE(SplashClassRegistered);

    wchar_t text[64] = {};
    GetClassNameW(splash, text, 64);
    EXPECT_STREQ(text, L"KembraTransparentSplashClass");
    GetWindowTextW(splash, text, 64);
    EXPECT_STREQ(text, L"Kembra Splash");
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(splash, GWL_EXSTYLE)) & 0x00080088u, 0x00080088u);
    // The system adds WS_CLIPSIBLINGS to every top-level window; no frame or caption beyond that.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(splash, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS} & 0xFFFF0000u,
              0x90000000u);
    EXPECT_EQ(GetWindow(splash, GW_OWNER), nullptr);

    RECT rect{};
    GetWindowRect(splash, &rect);
    const int screenW = GetSystemMetrics(SM_CXSCREEN);
    const int screenH = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GE(screenW, 1000) << "the session's screen is large enough to keep the picture's size";
    EXPECT_EQ(rect.right - rect.left, 700);
    EXPECT_EQ(rect.bottom - rect.top, 394);
    EXPECT_EQ(rect.left, (screenW - 700) / 2);
    EXPECT_EQ(rect.top, (screenH - 394) / 2);

    // The whole picture is the caption, so a drag anywhere moves it.
    EXPECT_EQ(SendMessageW(splash, WM_NCHITTEST, 0, MAKELPARAM(rect.left + 5, rect.top + 5)), HTCAPTION);
    EXPECT_EQ(SendMessageW(splash, WM_NCHITTEST, 0, MAKELPARAM(rect.left + 350, rect.top + 200)), HTCAPTION);
}

TEST_F(Splash, LimitsShrinkThePictureAndZeroLimitsActAsTheDefaults) {
    HWND small = CreateSplashWindow(nullptr, 350, 450);
    ASSERT_NE(small, nullptr);
    RECT rect{};
    GetWindowRect(small, &rect);
    EXPECT_EQ(rect.right - rect.left, 350);
    EXPECT_EQ(rect.bottom - rect.top, 197);
    CloseSplash();

    HWND defaults = CreateSplashWindow(nullptr, 0, 0);
    ASSERT_NE(defaults, nullptr);
    GetWindowRect(defaults, &rect);
    EXPECT_EQ(rect.right - rect.left, 700);
    EXPECT_EQ(rect.bottom - rect.top, 394);
}

TEST_F(Splash, ASecondCreateGivesTheOpenSplashAndCloseSplashClosesOnce) {
    HWND first = CreateSplashWindow(nullptr, 700, 450);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CreateSplashWindow(nullptr, 350, 200), first) << "the open splash, not a new one";
    RECT rect{};
    GetWindowRect(first, &rect);
    EXPECT_EQ(rect.right - rect.left, 700) << "the second call's limits change nothing";

    CloseSplash();
    EXPECT_EQ(SplashWindow, nullptr);
    EXPECT_FALSE(IsWindow(first));
    CloseSplash();  // nothing open: nothing happens
    EXPECT_EQ(SplashWindow, nullptr);

    HWND next = CreateSplashWindow(nullptr, 700, 450);
    ASSERT_NE(next, nullptr) << "after a close a new splash can be made; the class stays registered";
    EXPECT_TRUE(IsWindow(next));
}

TEST_F(Splash, ItsTimerClosesItAndOtherTimersDoNot) {
    HWND splash = CreateSplashWindow(nullptr, 700, 450);
    ASSERT_NE(splash, nullptr);
    SendMessageW(splash, WM_TIMER, 1234, 0);
    EXPECT_TRUE(IsWindow(splash));
    EXPECT_EQ(SplashWindow, splash);

    SendMessageW(splash, WM_TIMER, kSplashTimerId, 0);
    EXPECT_FALSE(IsWindow(splash));
    EXPECT_EQ(SplashWindow, nullptr);
}

TEST_F(Splash, DestroyedFromOutsideItIsForgotten) {
    HWND splash = CreateSplashWindow(nullptr, 700, 450);
    ASSERT_NE(splash, nullptr);
    DestroyWindow(splash);  // as at the end of the process
    EXPECT_EQ(SplashWindow, nullptr);
    HWND next = CreateSplashWindow(nullptr, 700, 450);
    EXPECT_NE(next, nullptr);
    EXPECT_TRUE(IsWindow(next));
}

TEST(SplashWithoutPicture, AModuleWithoutResource102GivesNoSplash) {
    ASSERT_TRUE(StartGdiplus());
    EXPECT_EQ(CreateSplashWindow(GetModuleHandleW(L"kernel32.dll"), 700, 450), nullptr);
    EXPECT_EQ(SplashWindow, nullptr);
    ShutdownGdiplus();
    EXPECT_EQ(GdiplusToken, 0u);
}

}  // namespace
