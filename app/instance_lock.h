#pragma once
// Name of the single-instance mutex of a key (display name + "|init" or "|player").

#include <string>

std::wstring BuildInstanceMutexName(const std::wstring& key);
