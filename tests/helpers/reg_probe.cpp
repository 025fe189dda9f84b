// reg_probe.exe <HKCU|HKLM|HKCR> <subkey>: one registry key as UTF-8 JSON, with the exact stored bytes:
//   {"exists": true, "subkeys": [...], "values": [{"name", "type", "size", "data_hex", "text", "terminated"}]}
// "text" is a string value up to its first zero unit (null for other types), "terminated" whether the stored data
// ends in a zero unit; DWORD values also give "number". A missing key gives {"exists": false} with exit code 0.
// Exit codes: 0 answered, 1 the key exists but cannot be read, 2 usage.

#include <windows.h>

#include <string>
#include <vector>

#include "app/win_handles.h"
#include "tests/helpers/helper_output.h"

namespace {

HKEY RootKey(const std::wstring& name) {
    if (name == L"HKCU" || name == L"HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
    if (name == L"HKLM" || name == L"HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    if (name == L"HKCR" || name == L"HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
    return nullptr;
}

std::string DescribeValue(const std::wstring& name, DWORD type, const std::vector<BYTE>& data) {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    std::string out = "{\"name\": " + helper::JsonString(name) + ", \"type\": " + std::to_string(type) +
                      ", \"size\": " + std::to_string(data.size()) +
                      ", \"data_hex\": " + helper::JsonString(std::string_view(helper::Hex(bytes)));
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
        const bool terminated = !text.empty() && text.back() == L'\0';
        text = text.substr(0, text.find(L'\0'));
        out += ", \"text\": " + helper::JsonString(text) + ", \"terminated\": " + (terminated ? "true" : "false");
    } else {
        out += ", \"text\": null";
    }
    if (type == REG_DWORD && data.size() == sizeof(DWORD))
        out += ", \"number\": " + std::to_string(*reinterpret_cast<const DWORD*>(data.data()));
    return out + "}";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const HKEY root = argc == 3 ? RootKey(argv[1]) : nullptr;
    if (!root) {
        helper::PrintError("usage: reg_probe.exe <HKCU|HKLM|HKCR> <subkey>");
        return 2;
    }
    UniqueRegKey key;
    const LSTATUS opened = ::RegOpenKeyExW(root, argv[2], 0, KEY_READ, key.Put());
    if (opened == ERROR_FILE_NOT_FOUND) {
        helper::PrintLine("{\"exists\": false}");
        return 0;
    }
    if (opened != ERROR_SUCCESS) {
        helper::PrintError("RegOpenKeyExW failed: " + std::to_string(opened));
        return 1;
    }
    DWORD subkeyCount = 0, maxSubkey = 0, valueCount = 0, maxName = 0, maxData = 0;
    if (::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeyCount, &maxSubkey, nullptr, &valueCount,
                           &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
        helper::PrintError("RegQueryInfoKeyW failed");
        return 1;
    }
    std::string subkeys = "[";
    for (DWORD i = 0; i < subkeyCount; ++i) {
        std::wstring name(maxSubkey + 1, L'\0');
        DWORD length = maxSubkey + 1;
        if (::RegEnumKeyExW(key.Get(), i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        name.resize(length);
        subkeys += (i ? ", " : "") + helper::JsonString(name);
    }
    subkeys += "]";
    std::string values = "[";
    for (DWORD i = 0; i < valueCount; ++i) {
        std::wstring name(maxName + 1, L'\0');
        DWORD nameLength = maxName + 1;
        std::vector<BYTE> data(maxData);
        DWORD dataSize = maxData;
        DWORD type = 0;
        if (::RegEnumValueW(key.Get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) !=
            ERROR_SUCCESS)
            continue;
        name.resize(nameLength);
        data.resize(dataSize);
        values += (i ? ", " : "") + DescribeValue(name, type, data);
    }
    values += "]";
    helper::PrintLine("{\"exists\": true, \"subkeys\": " + subkeys + ", \"values\": " + values + "}");
    return 0;
}
