#include "browser/splash_window.h"

#include <objbase.h>
#include <objidl.h>

// GDI+ expects min and max from windows.h, which NOMINMAX keeps out.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "app/win_handles.h"
#include "browser/splash_rules.h"
#include "resources/resource_ids.h"

HWND SplashWindow = nullptr;
ULONG_PTR GdiplusToken = 0;
bool SplashClassRegistered = false;

namespace {

constexpr DWORD kSplashExStyle = WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
constexpr DWORD kSplashStyle = WS_POPUP | WS_VISIBLE;
constexpr WORD kBusyArrowCursor = 32650;

class ScreenDc {
public:
    ScreenDc() : dc_(::GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_) ::ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HDC dc_;
};

// The PNG bytes of resource 102 in a stream that frees its memory block when released.
ComPtr<IStream> OpenSplashImageStream(HINSTANCE instance) {
    HRSRC resource = ::FindResourceW(instance, MAKEINTRESOURCEW(IDR_SPLASH_PNG), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!resource) return nullptr;
    const DWORD size = ::SizeofResource(instance, resource);
    if (size == 0) return nullptr;
    HGLOBAL loaded = ::LoadResource(instance, resource);
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes) return nullptr;

    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    void* target = ::GlobalLock(block);
    if (!target) {
        ::GlobalFree(block);
        return nullptr;
    }
    std::memcpy(target, bytes, size);
    ::GlobalUnlock(block);
    ComPtr<IStream> stream;
    if (FAILED(::CreateStreamOnHGlobal(block, TRUE, stream.Put())) || !stream) {
        ::GlobalFree(block);
        return nullptr;
    }
    return stream;
}

std::unique_ptr<Gdiplus::Bitmap> ScaleBitmap(Gdiplus::Bitmap& image, SplashSize size) {
    auto scaled = std::make_unique<Gdiplus::Bitmap>(size.width, size.height, PixelFormat32bppARGB);
    if (scaled->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Graphics graphics(scaled.get());
    graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    Gdiplus::ImageAttributes attributes;
    attributes.SetWrapMode(Gdiplus::WrapModeClamp, Gdiplus::Color(0xFF000000));
    graphics.DrawImage(&image, Gdiplus::Rect(0, 0, size.width, size.height), 0, 0,
                       static_cast<INT>(image.GetWidth()), static_cast<INT>(image.GetHeight()),
                       Gdiplus::UnitPixel, &attributes);
    return scaled;
}

bool RegisterSplashClass(HINSTANCE instance) {
    if (SplashClassRegistered) return true;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = SplashWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(kBusyArrowCursor));
    windowClass.lpszClassName = kSplashWindowClass;
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    SplashClassRegistered = true;
    return true;
}

// Copies the picture into the DIB as premultiplied alpha; a picture that cannot be locked leaves it transparent.
void CopyPremultiplied(Gdiplus::Bitmap& picture, SplashSize size, std::uint8_t* pixels) {
    Gdiplus::Rect area(0, 0, size.width, size.height);
    Gdiplus::BitmapData data{};
    if (picture.LockBits(&area, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) return;
    const auto* source = static_cast<const std::uint8_t*>(data.Scan0);
    const std::size_t rowBytes = static_cast<std::size_t>(size.width) * 4;
    for (int y = 0; y < size.height; ++y) {
        PremultiplyRow(source + static_cast<std::ptrdiff_t>(y) * data.Stride, pixels + y * rowBytes,
                       static_cast<std::size_t>(size.width));
    }
    picture.UnlockBits(&data);
}

bool ShowLayeredPicture(HWND window, Gdiplus::Bitmap& picture, SplashSize size, POINT position) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.width;
    info.bmiHeader.biHeight = -size.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueGdiObject dib(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (dib && bits) CopyPremultiplied(picture, size, static_cast<std::uint8_t*>(bits));

    ScreenDc screen;
    UniqueMemoryDc memory(::CreateCompatibleDC(screen.Get()));
    ScopedSelectObject selected(memory.Get(), dib.Get());
    SIZE extent{size.width, size.height};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    return ::UpdateLayeredWindow(window, screen.Get(), &position, &extent, memory.Get(), &origin, 0, &blend,
                                 ULW_ALPHA) != FALSE;
}

}  // namespace

bool StartGdiplus() {
    Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback, background thread, external codecs
    return Gdiplus::GdiplusStartup(&GdiplusToken, &input, nullptr) == Gdiplus::Ok;
}

void ShutdownGdiplus() {
    if (GdiplusToken == 0) return;
    Gdiplus::GdiplusShutdown(GdiplusToken);
    GdiplusToken = 0;
}

HWND CreateSplashWindow(HINSTANCE instance, int maxWidth, int maxHeight) {
    if (SplashWindow) return SplashWindow;
    if (!instance) instance = ::GetModuleHandleW(nullptr);

    ComPtr<IStream> stream = OpenSplashImageStream(instance);
    if (!stream) return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromStream(stream.Get()));
    if (!image || image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0 || image->GetHeight() == 0) {
        return nullptr;
    }
    const int imageWidth = static_cast<int>(image->GetWidth());
    const int imageHeight = static_cast<int>(image->GetHeight());
    const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = ::GetSystemMetrics(SM_CYSCREEN);
    const SplashSize size = FitSplashSize(imageWidth, imageHeight, maxWidth, maxHeight, screenWidth, screenHeight);

    std::unique_ptr<Gdiplus::Bitmap> scaled;
    if (size.width != imageWidth || size.height != imageHeight) {
        scaled = ScaleBitmap(*image, size);
        if (!scaled) return nullptr;
    }
    Gdiplus::Bitmap& picture = scaled ? *scaled : *image;

    if (!RegisterSplashClass(instance)) return nullptr;
    const POINT position{(screenWidth - size.width) / 2, (screenHeight - size.height) / 2};
    SplashWindow = ::CreateWindowExW(kSplashExStyle, kSplashWindowClass, kSplashWindowTitle, kSplashStyle,
                                     position.x, position.y, size.width, size.height, nullptr, nullptr, instance,
                                     nullptr);
    if (!SplashWindow) return nullptr;
    if (!ShowLayeredPicture(SplashWindow, picture, size, position)) {
        CloseSplash();
        return nullptr;
    }
    ::SetTimer(SplashWindow, kSplashTimerId, kSplashTimeoutMs, nullptr);
    return SplashWindow;
}

void CloseSplash() {
    if (!SplashWindow) return;
    HWND window = SplashWindow;
    ::KillTimer(window, kSplashTimerId);
    ::DestroyWindow(window);
    SplashWindow = nullptr;
}

LRESULT CALLBACK SplashWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCHITTEST:
            return HTCAPTION;  // the whole picture drags the window
        case WM_TIMER:
            if (wParam != kSplashTimerId) break;
            CloseSplash();
            return 0;
        case WM_DESTROY:
            SplashWindow = nullptr;
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}
