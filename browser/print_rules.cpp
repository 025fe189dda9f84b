#include "browser/print_rules.h"

#include <algorithm>
#include <cwctype>

namespace {

constexpr int kPrintSucceeded = 0;
constexpr int kPrinterUnavailable = 1;

void PutWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutDword(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutWord(out, static_cast<std::uint16_t>(value & 0xFFFF));
    PutWord(out, static_cast<std::uint16_t>(value >> 16));
}

void PutText(std::vector<std::uint8_t>& out, const wchar_t* text) {
    for (; *text != L'\0'; ++text) PutWord(out, static_cast<std::uint16_t>(*text));
    PutWord(out, 0);
}

struct DialogItem {
    std::uint16_t id;
    std::uint16_t classAtom;
    std::uint32_t style;
    std::int16_t x, y, cx, cy;
    const wchar_t* text;
};

constexpr std::uint16_t kButtonAtom = 0x0080;
constexpr std::uint16_t kStaticAtom = 0x0082;
constexpr std::uint16_t kListBoxAtom = 0x0083;

// WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME | DS_SETFONT
constexpr std::uint32_t kDialogStyle = 0x80C808C0u;

constexpr DialogItem kItems[] = {
    {kPrinterLabelId, kStaticAtom, 0x50000000u, 12, 10, 256, 16, L"Select a physical printer:"},
    // WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS
    {kPrinterListId, kListBoxAtom, 0x50210051u, 12, 30, 256, 135, L""},
    // WS_CHILD | SS_CENTER: hidden until there is no printer
    {kNoPrinterTextId, kStaticAtom, 0x40000001u, 12, 60, 256, 40,
     L"No physical printers found.\nPlease connect a printer."},
    // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW
    {kPrintButtonId, kButtonAtom, 0x5001000Bu, 124, 174, 70, 24, L"Print"},
    {kCancelButtonId, kButtonAtom, 0x5001000Bu, 198, 174, 70, 24, L"Cancel"},
};

}  // namespace

const wchar_t* PrintCompletionMessage(std::int32_t errorCode, int printStatus) {
    if (errorCode < 0) return PrintResult::kFailed;
    if (printStatus == kPrinterUnavailable) return PrintResult::kUnavailable;
    if (printStatus == kPrintSucceeded) return PrintResult::kSucceeded;
    return PrintResult::kUnknownError;
}

bool IsSamePrinterName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    auto lower = [](std::wstring text) {
        for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
        return text;
    };
    return lower(a) == lower(b);
}

void SortPrinters(std::vector<PrinterEntry>& printers) {
    std::sort(printers.begin(), printers.end(), [](const PrinterEntry& left, const PrinterEntry& right) {
        if (left.isDefault != right.isDefault) return left.isDefault;
        return left.name < right.name;  // code values, unit by unit
    });
}

std::size_t PadToMultiple(std::vector<std::uint8_t>& buffer, std::size_t n) {
    while (buffer.size() % n != 0) buffer.push_back(0);
    return buffer.size() / n;
}

std::vector<std::uint8_t> BuildPrinterDialogTemplate() {
    std::vector<std::uint8_t> out;
    PutDword(out, kDialogStyle);
    PutDword(out, 0);  // extended style
    PutWord(out, static_cast<std::uint16_t>(std::size(kItems)));
    constexpr std::uint16_t kFrame[] = {0, 0, 280, 210};  // x, y, cx, cy in dialog units
    for (const std::uint16_t value : kFrame) PutWord(out, value);
    PutWord(out, 0);  // no menu
    PutWord(out, 0);  // the predefined dialog class
    PutText(out, L"Select Printer");
    PutWord(out, 10);  // DS_SETFONT: point size, then the face
    PutText(out, L"Segoe UI");
    for (const DialogItem& item : kItems) {
        PadToMultiple(out, 4);
        PutDword(out, item.style);
        PutDword(out, 0);  // extended style
        for (const std::int16_t value : {item.x, item.y, item.cx, item.cy}) {
            PutWord(out, static_cast<std::uint16_t>(value));
        }
        PutWord(out, item.id);
        PutWord(out, 0xFFFF);
        PutWord(out, item.classAtom);
        PutText(out, item.text);
        PutWord(out, 0);  // no creation data
    }
    return out;
}
