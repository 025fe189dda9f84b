#pragma once
// The updater script's rules: the download address checks, the quoting of values for PowerShell, the script text
// from its template (updater_script.ps1) and the file and command that start it.

#include <cstdint>
#include <string>

#include "updater/update_texts.h"

// CREATE_NO_WINDOW | DETACHED_PROCESS: PowerShell outlives the program and shows no console.
inline constexpr std::uint32_t kUpdaterCreationFlags = 0x08000008;

// Every character PowerShell reads as a single quotation mark (U+0027, U+2018-U+201B) written twice; no quotes
// around it.
std::wstring QuoteForPowerShell(const std::wstring& text);

// "https://" in any case, and a host that passes ParseStrictHost.
bool IsHttpsUrlWithHost(const std::wstring& url);

// url with the characters that could split or end a command-line argument percent-encoded: blanks, '"' and control
// characters. Nothing a well-formed address holds changes; one from the server may otherwise carry arguments of its own
// into curl's or the browser's command line.
std::wstring EncodeUrlForCommandLine(const std::wstring& url);

// url with "_t=<seconds>" added to its query, before any fragment; an empty url stays empty.
std::wstring AddCacheBusterAt(const std::wstring& url, std::uint64_t secondsSince1970);
// The same with the current time.
std::wstring AddCacheBuster(const std::wstring& url);

// "kembra_updater_<pid>.ps1".
std::wstring UpdaterScriptFileName(std::uint32_t processId);

// The template with the values filled in, quoted, and every line ended with CR LF. The line feed between the English
// and the Arabic status texts stays a line feed inside its literal.
std::wstring BuildUpdaterScript(std::uint32_t processId, const std::wstring& targetExe, const std::wstring& downloadUrl,
                                const UpdateTexts& texts);

// The file's bytes: FF FE, then the text in UTF-16 little-endian.
std::string EncodeUpdaterScriptFile(const std::wstring& scriptText);

// <systemFolder>\WindowsPowerShell\v1.0\powershell.exe: Windows PowerShell by its full path, so no search can find a
// powershell.exe planted beside the program (a Downloads folder) or in the current folder first.
std::wstring SystemPowerShellPath(const std::wstring& systemFolder);

// "<powerShellPath>" -ExecutionPolicy Bypass -NoProfile -WindowStyle Hidden -File "<scriptPath>"
std::wstring BuildUpdaterCommandLine(const std::wstring& powerShellPath, const std::wstring& scriptPath);

// Checks the address, writes the script for this process into the temporary folder and starts PowerShell on it
// hidden and detached, without waiting. True when PowerShell started.
bool WriteAndStartUpdaterScript(const std::wstring& downloadUrl);
