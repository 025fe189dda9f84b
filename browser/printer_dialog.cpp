#include "browser/printer_dialog.h"

#include <dwmapi.h>

#include <cstdint>
#include <vector>

#include "app/spooler_library.h"
#include "app/system_library.h"
#include "app/win_handles.h"

namespace {

constexpr COLORREF kDialogColour = RGB(20, 21, 25);
constexpr COLORREF kListColour = RGB(28, 30, 36);
constexpr int kRowHeight = 44;
constexpr DWORD kDarkModeAttribute = 20;        // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr DWORD kDarkModeAttributeOld = 19;     // the same switch on Windows 10 before 20H1
constexpr DWORD kCornerPreferenceAttribute = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kRoundCorners = 2;              // DWMWCP_ROUND

struct ButtonColours {
    COLORREF fill, outline, text;
};

HFONT MakeFont(int height, int weight) {
    return ::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

PrinterDialogState* StateOf(HWND dialog) {
    return reinterpret_cast<PrinterDialogState*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
}

// A rounded rectangle in one fill and outline (a null pen when outline is nothing).
void RoundedBox(HDC dc, const RECT& box, COLORREF fill, const COLORREF* outline, int corner) {
    UniqueGdiObject brush(::CreateSolidBrush(fill));
    UniqueGdiObject pen(outline ? ::CreatePen(PS_SOLID, 1, *outline) : nullptr);
    ScopedSelectObject selectedBrush(dc, brush.Get());
    ScopedSelectObject selectedPen(dc, outline ? pen.Get() : ::GetStockObject(NULL_PEN));
    ::RoundRect(dc, box.left, box.top, box.right, box.bottom, corner, corner);
}

// Loaded when the first dialog opens, not at every start; without it the frame stays as the system draws it.
decltype(&::DwmSetWindowAttribute) SetWindowAttributeFunction() {
    using Function = decltype(&::DwmSetWindowAttribute);
    static const auto* const shared =
        new SystemFunction<Function>(LoadSystemFunction<Function>(L"dwmapi.dll", "DwmSetWindowAttribute"));
    return shared->function;
}

void SetDarkFrame(HWND dialog) {
    const auto setAttribute = SetWindowAttributeFunction();
    if (!setAttribute) return;
    const BOOL on = TRUE;
    if (FAILED(setAttribute(dialog, kDarkModeAttribute, &on, sizeof(on)))) {
        setAttribute(dialog, kDarkModeAttributeOld, &on, sizeof(on));
    }
    const DWORD corners = kRoundCorners;
    setAttribute(dialog, kCornerPreferenceAttribute, &corners, sizeof(corners));
}

INT_PTR OnInitDialog(HWND dialog, PrinterDialogState* state) {
    ::SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    if (state->openDialog) *state->openDialog = dialog;
    RECT frame{};
    ::GetWindowRect(dialog, &frame);
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
    ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetDarkFrame(dialog);

    state->titleFont = MakeFont(-15, 700);
    state->itemFont = MakeFont(-13, 400);
    state->itemSelectedFont = MakeFont(-13, 600);
    state->badgeFont = MakeFont(-10, 700);
    state->dialogBrush = ::CreateSolidBrush(kDialogColour);
    state->listBrush = ::CreateSolidBrush(kListColour);
    ::SendDlgItemMessageW(dialog, kPrinterLabelId, WM_SETFONT, reinterpret_cast<WPARAM>(state->titleFont), TRUE);
    ::SendDlgItemMessageW(dialog, kNoPrinterTextId, WM_SETFONT, reinterpret_cast<WPARAM>(state->itemFont), TRUE);

    if (!state->printers.empty()) {
        ::ShowWindow(::GetDlgItem(dialog, kNoPrinterTextId), SW_HIDE);
        for (const PrinterEntry& printer : state->printers) {
            ::SendDlgItemMessageW(dialog, kPrinterListId, LB_ADDSTRING, 0,
                                  reinterpret_cast<LPARAM>(printer.name.c_str()));
        }
        ::SendDlgItemMessageW(dialog, kPrinterListId, LB_SETCURSEL, 0, 0);
    } else {
        ::ShowWindow(::GetDlgItem(dialog, kPrinterListId), SW_HIDE);
        ::ShowWindow(::GetDlgItem(dialog, kPrintButtonId), SW_HIDE);
        ::ShowWindow(::GetDlgItem(dialog, kNoPrinterTextId), SW_SHOW);
    }
    return TRUE;  // the system focuses the first visible tab stop
}

INT_PTR DrawPrinterRow(const PrinterDialogState& state, const DRAWITEMSTRUCT& item) {
    if (item.itemID == static_cast<UINT>(-1) || item.itemID >= state.printers.size()) return FALSE;
    const PrinterEntry& printer = state.printers[item.itemID];
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    HDC dc = item.hDC;
    {
        UniqueGdiObject background(::CreateSolidBrush(kListColour));
        ::FillRect(dc, &item.rcItem, static_cast<HBRUSH>(background.Get()));
    }
    RECT card = item.rcItem;
    ::InflateRect(&card, -4, -3);
    const COLORREF cardOutline = selected ? RGB(59, 130, 246) : RGB(46, 50, 62);
    RoundedBox(dc, card, selected ? RGB(37, 99, 235) : RGB(34, 37, 45), &cardOutline, 8);

    ::SetBkMode(dc, TRANSPARENT);
    const HGDIOBJ previousFont = ::SelectObject(dc, selected ? state.itemSelectedFont : state.itemFont);
    ::SetTextColor(dc, selected ? RGB(255, 255, 255) : RGB(225, 230, 240));
    RECT text = card;
    text.left += 12;
    text.right -= printer.isDefault ? 75 : 10;
    ::DrawTextW(dc, printer.name.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);

    if (printer.isDefault) {
        RECT badge{};
        badge.right = card.right - 10;
        badge.left = badge.right - 60;
        badge.top = card.top + (card.bottom - card.top - 20) / 2;
        badge.bottom = badge.top + 20;
        RoundedBox(dc, badge, selected ? RGB(255, 255, 255) : RGB(59, 130, 246), nullptr, 10);
        ::SelectObject(dc, state.badgeFont);
        ::SetTextColor(dc, selected ? RGB(37, 99, 235) : RGB(255, 255, 255));
        ::DrawTextW(dc, L"DEFAULT", -1, &badge, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    ::SelectObject(dc, previousFont);
    return TRUE;
}

INT_PTR DrawButton(const PrinterDialogState& state, const DRAWITEMSTRUCT& item) {
    // [Print, Cancel][normal, pressed]
    static constexpr ButtonColours kColours[2][2] = {
        {{RGB(37, 99, 235), RGB(59, 130, 246), RGB(255, 255, 255)},
         {RGB(29, 78, 216), RGB(29, 78, 216), RGB(255, 255, 255)}},
        {{RGB(45, 48, 58), RGB(60, 64, 76), RGB(210, 215, 225)},
         {RGB(35, 37, 45), RGB(45, 48, 58), RGB(210, 215, 225)}},
    };
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const ButtonColours& colours = kColours[item.CtlID == kPrintButtonId ? 0 : 1][pressed ? 1 : 0];
    HDC dc = item.hDC;
    RoundedBox(dc, item.rcItem, colours.fill, &colours.outline, 8);
    wchar_t caption[64] = {};
    ::GetWindowTextW(item.hwndItem, caption, 64);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, colours.text);
    const HGDIOBJ previousFont = ::SelectObject(dc, state.itemSelectedFont);
    RECT area = item.rcItem;
    ::DrawTextW(dc, caption, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::SelectObject(dc, previousFont);
    return TRUE;
}

INT_PTR OnDrawItem(const PrinterDialogState* state, const DRAWITEMSTRUCT* item) {
    if (!state || !item) return FALSE;
    if (item->CtlID == kPrinterListId) return DrawPrinterRow(*state, *item);
    if (item->CtlID == kPrintButtonId || item->CtlID == kCancelButtonId) return DrawButton(*state, *item);
    return FALSE;
}

INT_PTR OnMeasureItem(MEASUREITEMSTRUCT* item) {
    if (!item || item->CtlID != kPrinterListId) return FALSE;
    item->itemHeight = kRowHeight;
    return TRUE;
}

INT_PTR OnPrint(HWND dialog, PrinterDialogState* state) {
    if (!state) return TRUE;
    const LRESULT row = ::SendDlgItemMessageW(dialog, kPrinterListId, LB_GETCURSEL, 0, 0);
    if (row == LB_ERR || static_cast<size_t>(row) >= state->printers.size()) return TRUE;  // the dialog stays
    state->selectedName = state->printers[static_cast<size_t>(row)].name;
    ::EndDialog(dialog, IDOK);
    return TRUE;
}

INT_PTR OnCancel(HWND dialog, PrinterDialogState* state) {
    if (state) state->selectedName.clear();
    ::EndDialog(dialog, IDCANCEL);
    return TRUE;
}

INT_PTR OnCommand(HWND dialog, PrinterDialogState* state, WPARAM wParam) {
    switch (LOWORD(wParam)) {
        case kPrinterListId:
            if (HIWORD(wParam) != LBN_DBLCLK) return FALSE;
            ::SendMessageW(dialog, WM_COMMAND, kPrintButtonId, 0);  // a double-click acts as Print
            return TRUE;
        case kPrintButtonId:
            return OnPrint(dialog, state);
        case kCancelButtonId:
        case IDCANCEL:  // Esc and the close box
            return OnCancel(dialog, state);
        default:
            return FALSE;  // IDOK too: the template has no default button, so Enter does nothing
    }
}

INT_PTR OnColour(const PrinterDialogState* state, UINT message, HDC dc) {
    if (!state) return reinterpret_cast<INT_PTR>(::GetStockObject(BLACK_BRUSH));
    if (message == WM_CTLCOLORDLG) return reinterpret_cast<INT_PTR>(state->dialogBrush);
    if (message == WM_CTLCOLORSTATIC) {
        ::SetTextColor(dc, RGB(240, 242, 245));
        ::SetBkColor(dc, kDialogColour);
        return reinterpret_cast<INT_PTR>(state->dialogBrush);
    }
    ::SetTextColor(dc, RGB(230, 235, 240));
    ::SetBkColor(dc, kListColour);
    return reinterpret_cast<INT_PTR>(state->listBrush);
}

template <typename Handle>
void DeleteOnce(Handle& handle) {
    if (handle) ::DeleteObject(handle);
    handle = nullptr;
}

INT_PTR OnDestroy(PrinterDialogState* state) {
    if (!state) return FALSE;
    if (state->openDialog) *state->openDialog = nullptr;
    DeleteOnce(state->titleFont);
    DeleteOnce(state->itemFont);
    DeleteOnce(state->itemSelectedFont);
    DeleteOnce(state->badgeFont);
    DeleteOnce(state->dialogBrush);
    DeleteOnce(state->listBrush);
    return FALSE;
}

}  // namespace

std::vector<PrinterEntry> EnumeratePrinters() {
    // A spooler that cannot be loaded lists no printers: the dialog says so.
    const SpoolerFunctions* spooler = SharedSpooler();
    if (!spooler) return {};
    wchar_t defaultBuffer[256] = {};
    DWORD defaultSize = 256;
    spooler->getDefaultPrinter(defaultBuffer, &defaultSize);
    const std::wstring defaultName = defaultBuffer;  // up to its first 0 unit

    constexpr DWORD kFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD returned = 0;
    spooler->enumPrinters(kFlags, nullptr, 2, nullptr, 0, &needed, &returned);
    if (needed == 0) return {};
    std::vector<std::uint8_t> buffer(needed);
    if (!spooler->enumPrinters(kFlags, nullptr, 2, buffer.data(), needed, &needed, &returned)) return {};

    std::vector<PrinterEntry> printers;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        PrinterEntry entry;
        if (info[i].pPrinterName) entry.name = info[i].pPrinterName;
        entry.isDefault = IsSamePrinterName(entry.name, defaultName);
        printers.push_back(std::move(entry));
    }
    SortPrinters(printers);
    return printers;
}

std::wstring ShowPrinterSelectionDialog(HWND owner, HWND* openDialog) {
    PrinterDialogState state;
    state.openDialog = openDialog;
    state.printers = EnumeratePrinters();
    const std::vector<std::uint8_t> dialogTemplate = BuildPrinterDialogTemplate();
    const INT_PTR result = ::DialogBoxIndirectParamW(
        ::GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()), owner,
        PrinterDialogProc, reinterpret_cast<LPARAM>(&state));
    return result == IDOK ? state.selectedName : std::wstring();
}

INT_PTR CALLBACK PrinterDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    PrinterDialogState* state = StateOf(dialog);
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog(dialog, reinterpret_cast<PrinterDialogState*>(lParam));
        case WM_MEASUREITEM:
            return OnMeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        case WM_DRAWITEM:
            return OnDrawItem(state, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        case WM_COMMAND:
            return OnCommand(dialog, state, wParam);
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORLISTBOX:
            return OnColour(state, message, reinterpret_cast<HDC>(wParam));
        case WM_DESTROY:
            return OnDestroy(state);
        default:
            return FALSE;
    }
}
