#include "app/startup_rules.h"

#include "app/text_utils.h"

namespace {

constexpr wchar_t kSchemeMarker[] = L"orvel-quint:";
constexpr char kServerPrefix[] = "server:";

}  // namespace

std::wstring BuildInstanceKey(const std::wstring& displayName, const std::wstring& commandLine) {
    return displayName + (commandLine.empty() ? L"|init" : L"|player");
}

std::wstring SelectLink(const std::vector<std::wstring>& args, const std::wstring& commandLine) {
    if (args.size() > 1 && !args[1].empty()) return args[1];
    if (commandLine.find(kSchemeMarker) != std::wstring::npos) return commandLine;
    return {};
}

bool IsPlayerLink(const std::wstring& link) {
    return ToLower(link).find(kSchemeMarker) != std::wstring::npos;
}

std::optional<std::string> ServerErrorText(const std::string& errorCode) {
    if (errorCode.rfind(kServerPrefix, 0) != 0) return std::nullopt;
    return errorCode.substr(sizeof(kServerPrefix) - 1);
}
