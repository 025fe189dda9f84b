// Writes the service-worker page script, exactly as the browser host adds it, as UTF-8 to the file named by the only
// argument, so the browser tests run the product's own text.
#include <windows.h>

#include <cstdio>
#include <string>

#include "browser/service_worker_script.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: print_service_worker_script OUTPUT_FILE\n", stderr);
        return 2;
    }
    const std::wstring script = BuildServiceWorkerBlockScript();
    const int length = static_cast<int>(script.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, script.data(), length, nullptr, 0, nullptr,
                                          nullptr);
    if (bytes <= 0) return 1;
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, script.data(), length, utf8.data(), bytes, nullptr, nullptr);

    FILE* file = _wfopen(argv[1], L"wb");
    if (!file) return 1;
    const bool written = std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
