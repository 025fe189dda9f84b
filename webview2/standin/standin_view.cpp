#include "webview2/standin/standin_view.h"

#include "app/win_handles.h"

namespace standin {
namespace {

constexpr wchar_t kViewClass[] = L"OrvelWebView2StandInView";

void PaintView(HWND window, const ViewState& state) {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(window, &paint);
    RECT client;
    ::GetClientRect(window, &client);
    const COREWEBVIEW2_COLOR& c = state.background;
    UniqueGdiObject brush(::CreateSolidBrush(RGB(c.R, c.G, c.B)));
    ::FillRect(dc, &client, static_cast<HBRUSH>(brush.Get()));
    const bool dark = c.R + c.G + c.B < 384;
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, dark ? RGB(200, 200, 200) : RGB(60, 60, 60));
    std::wstring text = L"WebView2 stand-in: " + state.source;
    ::DrawTextW(dc, text.c_str(), -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    ::EndPaint(window, &paint);
}

LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<ViewState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            state = static_cast<ViewState*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
            state->window = window;
            break;
        }
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
            if (state) {
                PaintView(window, *state);
                return 0;
            }
            break;
        case WM_NCDESTROY:
            if (state) state->window = nullptr;
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND CreateView(HWND parent, const RECT& bounds, ViewState* state) {
    static const ATOM registered = [] {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = ViewProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kViewClass;
        return ::RegisterClassExW(&windowClass);
    }();
    if (!registered) return nullptr;
    return ::CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, bounds.left, bounds.top,
                             bounds.right - bounds.left, bounds.bottom - bounds.top, parent, nullptr,
                             ::GetModuleHandleW(nullptr), state);
}

}  // namespace standin
