#pragma once
// The update offer: one bilingual message box, the hand-over to the updater script, the browser fallback, and the
// start-up's update check around them.

#include <cstdint>
#include <string>

#include "updater/update_texts.h"

struct UpdateOfferBox {
    std::wstring caption;  // name - English title / Arabic title
    std::wstring text;     // English message, line feed, Arabic message
    std::uint32_t style;   // MessageBoxW flags
};

// appName "" stands for "KembraPlayer".
UpdateOfferBox BuildUpdateOfferBox(bool required, const std::wstring& appName, const UpdateTexts& texts);

// https on the edition's file host, "/desktop/kembra/KembraPlayer_Setup.exe".
std::wstring DefaultDownloadAddress();

// Asks the student; true when the program must end now (always for a mandatory update, for an optional one only
// when it was accepted and the updater script started). url "" stands for the default download address.
bool OfferUpdate(bool required, const std::wstring& url, const std::wstring& appName);

// The start-up's update check against baseUrl ("" for the built-in endpoint): true when the program must end now,
// with exit code 0.
bool UpdateCheckEndsProgram(const std::wstring& baseUrl);
