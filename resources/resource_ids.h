#pragma once
// Resource numbers shared by the resource script and the code that loads them.

#define IDI_APP_ICON 101
#define IDR_SPLASH_PNG 102
