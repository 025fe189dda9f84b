#pragma once
// The start-up's pure rules: the single-instance key, the link taken from the command line, the mode, and the text
// of a server's refusal.

#include <optional>
#include <string>
#include <vector>

// displayName + "|player" when the command line after the program's name holds anything, else + "|init".
std::wstring BuildInstanceKey(const std::wstring& displayName, const std::wstring& commandLine);

// args as CommandLineToArgvW gives them, the program's name first. The first argument when it is not empty;
// otherwise the whole command line when it holds "orvel-quint:" in exactly this case; otherwise empty.
std::wstring SelectLink(const std::vector<std::wstring>& args, const std::wstring& commandLine);

// Player mode: the link holds "orvel-quint:" in any case of 'A'-'Z'.
bool IsPlayerLink(const std::wstring& link);

// The server's message of an error code that begins with "server:" (UTF-8, case-sensitive); empty otherwise.
std::optional<std::string> ServerErrorText(const std::string& errorCode);
