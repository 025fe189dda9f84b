#pragma once
// The page script added to every new document that keeps service workers out: it removes the page's registrations
// and makes register() succeed without registering anything. Pure: builds text only.

#include <string>

std::wstring BuildServiceWorkerBlockScript();
