#include "webview2/standin/standin_view.h"

#include <objidl.h>
#include <shlwapi.h>
#include <windowsx.h>

#include <gdiplus.h>

#include <mutex>

namespace standin {
namespace {

constexpr wchar_t kViewClass[] = L"OrvelWebView2StandInView";

void PaintFrame(HDC dc, const RECT& client, const Frame& frame, const COREWEBVIEW2_COLOR& background) {
    UniqueGdiObject brush(::CreateSolidBrush(RGB(background.R, background.G, background.B)));
    ::FillRect(dc, &client, static_cast<HBRUSH>(brush.Get()));
    const HDC source = ::CreateCompatibleDC(dc);
    if (!source) return;
    {
        ScopedSelectObject select(source, frame.bitmap.Get());
        // The page is laid out at the view's size: the frame is painted 1:1 from the top left.
        ::BitBlt(dc, 0, 0, frame.width, frame.height, source, 0, 0, SRCCOPY);
    }
    ::DeleteDC(source);
}

bool IsButtonDown(UINT message) {
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
           message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
}

bool IsButtonUp(UINT message) {
    return message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
}

bool IsInput(UINT message) {
    return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_KEYDOWN || message == WM_KEYUP ||
           message == WM_CHAR || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
}

void PaintView(HWND window, const ViewState& state) {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(window, &paint);
    RECT client;
    ::GetClientRect(window, &client);
    if (state.frame) {
        PaintFrame(dc, client, *state.frame, state.background);
        ::EndPaint(window, &paint);
        return;
    }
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
        case WM_GETDLGCODE: return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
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
        default:
            if (state && state->input && IsInput(message)) {
                // As the runtime's view does, the view holds the mouse while a button is down: the moves and the
                // release of a drag that leaves it reach the page, at coordinates outside the view.
                if (IsButtonDown(message)) {
                    ::SetFocus(window);
                    ::SetCapture(window);
                }
                // The wheel arrives with screen coordinates; the page wants the view's.
                if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) {
                    POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                    ::ScreenToClient(window, &point);
                    lParam = MAKELPARAM(point.x, point.y);
                }
                state->input(message, wParam, lParam);
                if (IsButtonUp(message) && !(wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) &&
                    ::GetCapture() == window)
                    ::ReleaseCapture();
                return 0;
            }
            break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

std::unique_ptr<Frame> DecodeFrame(const std::string& bytes) {
    static std::once_flag started;
    static ULONG_PTR token = 0;
    std::call_once(started, [] {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);  // kept for the process's life
    });
    ComPtr<IStream> stream = ComPtr<IStream>::Attach(
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    if (!stream) return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromStream(stream.Get()));
    if (!image || image->GetLastStatus() != Gdiplus::Ok) return nullptr;
    HBITMAP bitmap = nullptr;
    if (image->GetHBITMAP(Gdiplus::Color(255, 255, 255, 255), &bitmap) != Gdiplus::Ok || !bitmap) return nullptr;
    auto frame = std::make_unique<Frame>();
    frame->bitmap.Reset(bitmap);
    frame->width = static_cast<int>(image->GetWidth());
    frame->height = static_cast<int>(image->GetHeight());
    return frame;
}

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
