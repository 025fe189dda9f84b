#pragma once
// YouTube and Zoom address rules. NormalizeYouTubeUrl reads the current home address.

#include <string>

std::wstring NormalizeYouTubeUrl(const std::wstring& url);
bool IsYouTubeUrl(const std::wstring& url);
bool IsZoomUrl(const std::wstring& url);
