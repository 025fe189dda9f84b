/*
 * Checks the message box that offers an update, in its mandatory and optional forms, and the
 * address the installer is fetched from. Captions and messages join the English and Arabic texts
 * of an UpdateTexts, which the first test alters to prove that the passed texts are used.
 */
#include "updater/update_offer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "edition_settings.h"
#include "updater/updater_script.h"

TEST(BuildUpdateOfferBox, MandatoryAndOptional) {
    UpdateTexts texts = MakeDefaultUpdateTexts();
    texts.requiredTitleAr = L"\u0625\u062C\u0628\u0627\u0631\u064A";
    const UpdateOfferBox required = BuildUpdateOfferBox(true, L"MR Orvel Quint", texts);
    EXPECT_EQ(required.caption, L"MR Orvel Quint - Update Required / \u0625\u062C\u0628\u0627\u0631\u064A");
    EXPECT_EQ(required.text, texts.requiredMessageEn + L"\n" + texts.requiredMessageAr);
    // The sum is 0x1 for OK and Cancel, 0x30 for the warning icon, 0x10000 for the foreground and
    // 0x40000 for topmost.
    EXPECT_EQ(required.style, 0x00050031u);
    EXPECT_EQ(required.style, static_cast<std::uint32_t>(MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST));

    const UpdateOfferBox optional = BuildUpdateOfferBox(false, L"MR Orvel Quint", texts);
    EXPECT_EQ(optional.caption, L"MR Orvel Quint - Update Available / " + texts.availableTitleAr);
    EXPECT_EQ(optional.text, texts.availableMessageEn + L"\n" + texts.availableMessageAr);
    // Same window flags, but 0x4 for Yes and No and 0x40 for the information icon.
    EXPECT_EQ(optional.style, 0x00050044u);
}

TEST(BuildUpdateOfferBox, AnEmptyNameStandsForKembraPlayer) {
    const UpdateOfferBox box = BuildUpdateOfferBox(false, L"", MakeDefaultUpdateTexts());
    EXPECT_EQ(box.caption.rfind(L"KembraPlayer - Update Available / ", 0), 0u);
}

TEST(DefaultDownloadAddress, HttpsOnTheFileHost) {
    EXPECT_EQ(DefaultDownloadAddress(),
              std::wstring(L"https://") + edition::kPlatformFileHost + L"/desktop/kembra/KembraPlayer_Setup.exe");
    EXPECT_TRUE(IsHttpsUrlWithHost(DefaultDownloadAddress()));
}
