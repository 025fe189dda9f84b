#pragma once
// The platform's content API and the base-address rule its calls share.

#include <string>

// Strips trailing '/' and '\'; puts "https://" in front of a non-empty text without "://".
std::wstring NormalizeBaseUrl(const std::wstring& text);
