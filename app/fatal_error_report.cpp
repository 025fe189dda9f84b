#include "app/fatal_error_report.h"

#include <cstdint>
#include <cstring>

#include "app/fatal_error_texts.h"
#include "app/win_handles.h"
#include "resources/resource_ids.h"

FatalReportGuardRecord FatalReportGuard;
ExitCountdownState* CurrentExitCountdown = nullptr;

namespace {

std::atomic<PreExitHook> PreExitHookSlot{nullptr};
std::atomic<std::int32_t> PreExitHookRan{0};

constexpr wchar_t kCountdownClass[] = L"KembraSecureExitCountdown";
constexpr wchar_t kCountdownTitle[] = L"Security Alert";
constexpr int kCountdownWidth = 700;
constexpr UINT kErrorBoxFlags = MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST;

constexpr COLORREF kBackground = RGB(0x1A, 0x1A, 0x2E);
constexpr COLORREF kAccent = RGB(0xE9, 0x45, 0x60);
constexpr COLORREF kPanel = RGB(0x0F, 0x34, 0x60);
constexpr COLORREF kBody = RGB(0xCC, 0xCC, 0xCC);
constexpr COLORREF kBodyArabic = RGB(0xB4, 0xB4, 0xB4);
constexpr COLORREF kMuted = RGB(0x88, 0x88, 0x88);
constexpr COLORREF kFaint = RGB(0x64, 0x64, 0x64);

UniqueGdiObject MakeUiFont(int height, int weight) {
    return UniqueGdiObject(CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                       VARIABLE_PITCH | FF_SWISS, L"Segoe UI"));
}

UniqueGdiObject MakeCodeFont() {
    return UniqueGdiObject(CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                       FIXED_PITCH | FF_MODERN, L"Consolas"));
}

void DrawLine(HDC dc, const UniqueGdiObject& font, COLORREF colour, const std::wstring& text, RECT rect, UINT flags) {
    ScopedSelectObject selected(dc, font.Get());
    SetTextColor(dc, colour);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, flags);
}

// The height DrawTextW needs for text wrapped into width, never below 20.
int MeasureWrapped(HDC dc, const UniqueGdiObject& font, const std::wstring& text, int width, UINT extraFlags) {
    ScopedSelectObject selected(dc, font.Get());
    RECT rect{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | DT_WORDBREAK | DT_CENTER | extraFlags);
    const int height = rect.bottom - rect.top;
    return height < 20 ? 20 : height;
}

void DrawCodePart(HDC dc, const ExitCountdownState& state, int w, int y, const UniqueGdiObject& smallFont) {
    DrawLine(dc, smallFont, kAccent, L"🔒 Diagnostic Code / كود التشخيص", RECT{20, y + 334, w - 20, y + 352},
             DT_CENTER | DT_SINGLELINE);

    const RECT box{30, y + 356, w - 30, y + 386};
    {
        UniqueGdiObject fill(CreateSolidBrush(kPanel));
        FillRect(dc, &box, static_cast<HBRUSH>(fill.Get()));
        UniqueGdiObject outline(CreatePen(PS_SOLID, 1, kAccent));
        ScopedSelectObject pen(dc, outline.Get());
        ScopedSelectObject brush(dc, GetStockObject(HOLLOW_BRUSH));
        Rectangle(dc, box.left, box.top, box.right, box.bottom);
    }

    UniqueGdiObject codeFont = MakeCodeFont();
    DrawLine(dc, codeFont, kAccent, state.code, RECT{35, y + 358, w - 35, y + 384},
             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    DrawLine(dc, smallFont, kFaint, L"Code copied to clipboard automatically", RECT{20, y + 391, w - 20, y + 407},
             DT_CENTER | DT_SINGLELINE);
}

void OnCountdownPaint(HWND window) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    if (CurrentExitCountdown != nullptr && dc != nullptr) {
        RECT client{};
        GetClientRect(window, &client);
        const int width = client.right - client.left;
        const int height = client.bottom - client.top;
        // Painted off screen and copied in one go, so the once-a-second repaint does not flicker.
        UniqueMemoryDc memory(CreateCompatibleDC(dc));
        UniqueGdiObject bitmap(CreateCompatibleBitmap(dc, width, height));
        if (memory && bitmap) {
            ScopedSelectObject selected(memory.Get(), bitmap.Get());
            PaintExitCountdown(window, memory.Get(), *CurrentExitCountdown);
            BitBlt(dc, 0, 0, width, height, memory.Get(), 0, 0, SRCCOPY);
        }
    }
    EndPaint(window, &paint);
}

void OnCountdownTimer(HWND window, WPARAM timerId) {
    ExitCountdownState* state = CurrentExitCountdown;
    if (state == nullptr || timerId != state->timerId) return;
    state->secondsLeft -= 1;
    if (state->secondsLeft > 0) {
        InvalidateRect(window, nullptr, FALSE);
    } else {
        KillTimer(window, state->timerId);
        PostQuitMessage(0);
    }
}

void RegisterCountdownClass(HINSTANCE instance) {
    HBRUSH background = CreateSolidBrush(kBackground);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = 0;
    windowClass.lpfnWndProc = ExitCountdownWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = kCountdownClass;
    // A class registered earlier serves as well; only then is the new brush unused. On success the class owns it.
    if (RegisterClassExW(&windowClass) == 0 && background != nullptr) DeleteObject(background);
}

void RunCountdownLoop(ExitCountdownState& state) {
    SetTimer(state.window, state.timerId, 1000, nullptr);
    SetForegroundWindow(state.window);
    SetWindowPos(state.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    MessageBeep(MB_ICONHAND);

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DestroyWindow(state.window);
    // When the last tick ended the loop, the WM_DESTROY just sent has posted a second quit; left pending, it would
    // close the diagnostic fallback box before the student could read it.
    PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

void CopyCodeToClipboard(const std::string& code) {
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, code.size() + 1);
    if (block != nullptr) {
        if (void* bytes = GlobalLock(block)) {
            std::memcpy(bytes, code.c_str(), code.size() + 1);
            GlobalUnlock(block);
            // Once set, the block belongs to the clipboard.
            if (SetClipboardData(CF_TEXT, block) != nullptr) block = nullptr;
        }
        if (block != nullptr) GlobalFree(block);
    }
    CloseClipboard();
}

}  // namespace

void SetPreExitHook(PreExitHook hook) {
    PreExitHookSlot.store(hook);
}

void RunPreExitHookOnce() {
    if (PreExitHookRan.exchange(1) == 1) return;
    const PreExitHook hook = PreExitHookSlot.load();
    if (hook != nullptr) hook();
}

void EnterFatalReportGuard() {
    const DWORD self = GetCurrentThreadId();
    if (FatalReportGuard.taken.exchange(true)) {
        // Reached from a handler inside the running report's own message loop.
        if (FatalReportGuard.threadId.load() == self) ExitProcess(0);
        for (;;) Sleep(INFINITE);
    }
    FatalReportGuard.threadId.store(self);
}

void ShowDiagnosticErrorAndExit(const std::wstring& caption, const std::wstring& englishText,
                                const std::wstring& arabicText, const std::string& code) {
    EnterFatalReportGuard();
    try {
        RunPreExitHookOnce();
        CopyCodeToClipboard(code);
        const std::wstring wideCode = WidenBytes(code);
        RunExitCountdownWindow(caption, englishText, arabicText, wideCode, 10);
        if (!LaunchDetachedCommandLine(BuildDiagnosticCommandLine(caption, englishText, arabicText, wideCode))) {
            MessageBoxW(nullptr, BuildDiagnosticFallbackText(englishText, arabicText, wideCode).c_str(),
                        caption.c_str(), kErrorBoxFlags);
        }
    } catch (...) {
        // Whatever failed, the report must still end the process.
    }
    ExitApplication();
}

bool FatalReportUnderWay() {
    return FatalReportAnnounced() || FatalReportGuard.taken.load();
}

void AwaitFatalReportExit() {
    for (;;) {
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) continue;  // the loop it was meant for has ended already
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void RunExitCountdownWindow(const std::wstring& caption, const std::wstring& englishText,
                            const std::wstring& arabicText, const std::wstring& code, int seconds) {
    ExitCountdownState state{caption, englishText, arabicText, code, seconds, nullptr, 1001};
    CurrentExitCountdown = &state;

    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterCountdownClass(instance);

    const int height = CountdownWindowHeight(code);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - kCountdownWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kCountdownClass, kCountdownTitle,
                                  WS_POPUP | WS_VISIBLE | WS_BORDER, x, y, kCountdownWidth, height, nullptr, nullptr,
                                  instance, nullptr);
    if (window != nullptr) {
        state.window = window;
        RunCountdownLoop(state);
    } else {
        MessageBoxW(nullptr, BuildCountdownFallbackText(englishText, arabicText, seconds).c_str(), caption.c_str(),
                    kErrorBoxFlags);
    }
    CurrentExitCountdown = nullptr;
}

LRESULT CALLBACK ExitCountdownWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: OnCountdownPaint(window); return 0;
        case WM_NCHITTEST: return HTCAPTION;  // dragged by any point: the window has no title bar
        case WM_TIMER: OnCountdownTimer(window, wParam); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

void PaintExitCountdown(HWND window, HDC dc, const ExitCountdownState& state) {
    RECT client{};
    GetClientRect(window, &client);
    const int w = client.right - client.left;
    const int cx = w / 2;
    SetBkMode(dc, TRANSPARENT);

    {
        UniqueGdiObject background(CreateSolidBrush(kBackground));
        FillRect(dc, &client, static_cast<HBRUSH>(background.Get()));
    }

    const UniqueGdiObject headingFont = MakeUiFont(-24, FW_BOLD);
    const UniqueGdiObject bodyFont = MakeUiFont(-16, FW_NORMAL);
    const UniqueGdiObject secondsFont = MakeUiFont(-60, FW_BOLD);
    const UniqueGdiObject smallFont = MakeUiFont(-13, FW_NORMAL);

    // LR_SHARED: the system owns the icon, so it is not destroyed here.
    if (HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON, 64, 64,
                                 LR_SHARED)) {
        DrawIconEx(dc, (w - 64) / 2, 20, static_cast<HICON>(icon), 64, 64, 0, nullptr, DI_NORMAL);
    }

    DrawLine(dc, headingFont, kAccent, state.caption, RECT{20, 92, w - 20, 127}, DT_CENTER | DT_SINGLELINE);
    {
        UniqueGdiObject separator(CreatePen(PS_SOLID, 1, kAccent));
        ScopedSelectObject pen(dc, separator.Get());
        MoveToEx(dc, 40, 137, nullptr);
        LineTo(dc, w - 40, 137);
    }

    const int h1 = MeasureWrapped(dc, bodyFont, state.englishText, w - 60, 0);
    DrawLine(dc, bodyFont, kBody, state.englishText, RECT{30, 152, w - 30, 152 + h1}, DT_CENTER | DT_WORDBREAK);
    const int h2 = MeasureWrapped(dc, bodyFont, state.arabicText, w - 60, DT_RTLREADING);
    DrawLine(dc, bodyFont, kBodyArabic, state.arabicText, RECT{30, 162 + h1, w - 30, 162 + h1 + h2},
             DT_CENTER | DT_WORDBREAK | DT_RTLREADING);

    const int y = h1 + h2;
    {
        UniqueGdiObject ring(CreatePen(PS_SOLID, 3, kAccent));
        UniqueGdiObject fill(CreateSolidBrush(kPanel));
        ScopedSelectObject pen(dc, ring.Get());
        ScopedSelectObject brush(dc, fill.Get());
        Ellipse(dc, cx - 45, y + 182, cx + 45, y + 272);
    }
    DrawLine(dc, secondsFont, kAccent, std::to_wstring(state.secondsLeft), RECT{cx - 45, y + 192, cx + 45, y + 262},
             DT_CENTER | DT_VCENTER | DT_SINGLELINE);

    DrawLine(dc, smallFont, kMuted, CountdownLineEnglish(state.secondsLeft), RECT{20, y + 282, w - 20, y + 302},
             DT_CENTER | DT_SINGLELINE);
    DrawLine(dc, smallFont, kMuted, CountdownLineArabic(state.secondsLeft), RECT{20, y + 304, w - 20, y + 324},
             DT_CENTER | DT_SINGLELINE | DT_RTLREADING);

    if (!state.code.empty()) DrawCodePart(dc, state, w, y, smallFont);
}

bool LaunchDetachedCommandLine(const std::wstring& commandLine) {
    std::wstring writable = commandLine;  // CreateProcessW may write into its command line
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    UniqueKernelHandle processHandle(process.hProcess);
    UniqueKernelHandle threadHandle(process.hThread);
    return true;
}

void ExitApplication() {
    ExitProcess(0);
}
