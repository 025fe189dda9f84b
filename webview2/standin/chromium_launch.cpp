#include "webview2/standin/chromium_launch.h"

#include <sstream>

#include "webview2/standin/standin_support.h"

namespace standin {

std::string HostResolverRules(std::string_view hostsText) {
    std::string rules;
    std::istringstream lines{std::string(hostsText)};
    std::string line;
    while (std::getline(lines, line)) {
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string address;
        std::string name;
        if (!(words >> address)) continue;
        // Only an address and plain names may reach Chromium's rule list, whose separators are ',' and blanks.
        const bool addressOk = address.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos;
        while (addressOk && words >> name) {
            if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_*") !=
                std::string::npos)
                continue;
            if (!rules.empty()) rules += ",";
            rules += "MAP " + name + " " + address;
        }
    }
    return rules;
}

std::vector<std::wstring> SplitArguments(std::wstring_view commandLine) {
    std::vector<std::wstring> arguments;
    std::wstring current;
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const wchar_t c = commandLine[i];
        if (c == L'\\') {
            size_t slashes = 0;
            while (i < commandLine.size() && commandLine[i] == L'\\') {
                ++slashes;
                ++i;
            }
            if (i < commandLine.size() && commandLine[i] == L'"') {
                current.append(slashes / 2, L'\\');
                if (slashes % 2) current.push_back(L'"');
                else quoted = !quoted;
            } else {
                current.append(slashes, L'\\');
                --i;
            }
            inArgument = true;
        } else if (c == L'"') {
            quoted = !quoted;
            inArgument = true;
        } else if ((c == L' ' || c == L'\t') && !quoted) {
            if (inArgument) arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else {
            current.push_back(c);
            inArgument = true;
        }
    }
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

std::vector<std::string> ChromiumArguments(const ChromiumLaunch& launch) {
    std::vector<std::string> arguments = {
        "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--mute-audio",
        // A page restored from the back-forward cache would come back without a request or a load event.
        "--disable-back-forward-cache",
        "--remote-debugging-pipe", "--user-data-dir=" + launch.profile};
    if (const std::string rules = HostResolverRules(launch.hostsText); !rules.empty())
        arguments.push_back("--host-resolver-rules=" + rules);
    if (!launch.trustedSpki.empty()) arguments.push_back("--ignore-certificate-errors-spki-list=" + launch.trustedSpki);
    if (!launch.language.empty()) arguments.push_back("--lang=" + launch.language);
    static const char* const kReserved[] = {"--user-data-dir", "--remote-debugging", "--headless", "--no-sandbox",
                                            "--embedded-browser-webview", "--standin-"};
    std::vector<std::wstring> given = SplitArguments(launch.browserArguments);
    for (std::wstring& extra : SplitArguments(launch.extraArguments)) given.push_back(std::move(extra));
    for (const std::wstring& wide : given) {
        const std::string argument = ToUtf8(wide);
        if (argument.rfind("--", 0) != 0) continue;  // Chromium takes switches only
        bool reserved = false;
        for (const char* prefix : kReserved) reserved = reserved || argument.rfind(prefix, 0) == 0;
        if (!reserved) arguments.push_back(argument);
    }
    return arguments;
}

std::string QuoteShellWord(std::string_view word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    return quoted + "'";
}

std::string ChromiumShellScript(const ChromiumLaunch& launch) {
    // The shell holds both ends before it writes the marker; Chromium inherits them as fds 3 and 4. Each of the
    // shell's opens waits for the browser process's, so the names can go then (Wine cannot delete a FIFO).
    const std::string in = QuoteShellWord(launch.pipeIn);
    const std::string out = QuoteShellWord(launch.pipeOut);
    std::string script = "mkfifo -m 600 " + in + " " + out + " && exec 3<" + in + " 4>" + out + " && rm -f " + in +
                         " " + out + " && printf '" + std::string(1, kPipeReadyMarker) + "' >&4 && exec " +
                         QuoteShellWord(launch.chromium);
    for (const std::string& argument : ChromiumArguments(launch)) script += " " + QuoteShellWord(argument);
    script += " 2>>" + QuoteShellWord(launch.log) + " </dev/null >/dev/null";
    return script;
}

std::wstring QuoteWindowsArgument(std::wstring_view argument) {
    std::wstring quoted = L"\"";
    size_t slashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') quoted.append(slashes * 2 + 1, L'\\');
        else quoted.append(slashes, L'\\');
        slashes = 0;
        quoted.push_back(c);
    }
    quoted.append(slashes * 2, L'\\');
    return quoted + L"\"";
}

}  // namespace standin
