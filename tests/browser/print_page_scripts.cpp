// Writes the page scripts and the generated player page, exactly as the windows add and load them, as UTF-8 files
// into the folder named by the first argument. The second argument names a JSON file {"watermark", "url", "title"}
// whose values fill the watermark script and the generated page, so the browser tests run the product's own texts.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/text_utils.h"
#include "browser/page_scripts.h"

namespace {

bool WriteUtf8(const std::wstring& path, const std::wstring& text) {
    const std::string utf8 = WideToUtf8(text);
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    const bool written = std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: print_page_scripts OUTPUT_FOLDER INPUT_JSON\n", stderr);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream raw;
    raw << in.rdbuf();
    const auto input = TryParseJson(raw.str());
    if (!input || !input->is_object()) {
        std::fputs("the input is not a JSON object\n", stderr);
        return 1;
    }
    const std::wstring watermark = Utf8ToWide(input->value("watermark", ""));
    const std::wstring url = Utf8ToWide(input->value("url", ""));
    const std::wstring title = Utf8ToWide(input->value("title", ""));

    const std::wstring folder = std::wstring(argv[1]) + L"\\";
    const std::pair<const wchar_t*, std::wstring> outputs[] = {
        {L"loader.js", LoaderScript()},
        {L"print_block.js", PrintBlockScript()},
        {L"watermark.js", WatermarkScript(watermark)},
        {L"print_button.js", PrintButtonScript()},
        {L"nav_bar.js", NavBarScript()},
        {L"player_page.html", BuildPlayerPageHtml(url, watermark, title)},
    };
    for (const auto& [name, text] : outputs) {
        if (!WriteUtf8(folder + name, text)) return 1;
    }
    return 0;
}
