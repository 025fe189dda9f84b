#pragma once
// Pure rules of the Chromium backend's start: its arguments, the host-name rules, and the quoting of the shell
// command that starts it with its DevTools pipe on fds 3 and 4.

#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct ChromiumLaunch {
    std::string chromium;              // the browser executable (Unix path)
    std::string profile;               // its user-data folder (Unix path)
    std::string hostsText;             // "address name..." lines: every name resolves to that address
    std::string trustedSpki;           // base64 SHA-256 of trusted keys, comma-separated
    std::string language;              // the options' Language, or empty
    std::wstring browserArguments;     // the effective additional browser arguments
    std::wstring extraArguments;       // more Chromium switches for this machine (tests), after the others
    std::string pipeIn;                // FIFO Chromium reads (fd 3)
    std::string pipeOut;               // FIFO Chromium writes (fd 4)
    std::string log;                   // Chromium's standard error
};

// "MAP name address" for every name of the hosts text, comma-separated; comments (#) and malformed lines are skipped.
std::string HostResolverRules(std::string_view hostsText);
// The arguments as Windows splits a command line (blanks apart, double quotes group, \" is a quote).
std::vector<std::wstring> SplitArguments(std::wstring_view commandLine);
// Chromium's arguments: its fixed ones, then the additional ones it can take. Arguments that would take the browser
// away from the stand-in (its own profile, pipe, headless mode, debugging port) are left out.
std::vector<std::string> ChromiumArguments(const ChromiumLaunch& launch);
// The byte the shell writes into Chromium's output FIFO once it holds both FIFOs, before Chromium starts. Wine opens
// a FIFO without waiting for its other end, and a read before the shell's open sees the end of the stream: only
// after this byte does the end of that FIFO mean that Chromium has gone.
inline constexpr char kPipeReadyMarker = '+';
// The /bin/sh script that makes the two FIFOs, opens them as fds 3 and 4, removes their names, writes
// kPipeReadyMarker on fd 4 and replaces itself with Chromium reading and writing them.
std::string ChromiumShellScript(const ChromiumLaunch& launch);
// One argument of a Windows command line, quoted so that it splits back to itself.
std::wstring QuoteWindowsArgument(std::wstring_view argument);
// A single-quoted /bin/sh word.
std::string QuoteShellWord(std::string_view word);

}  // namespace standin
