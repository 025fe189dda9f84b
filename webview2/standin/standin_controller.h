#pragma once
// The controller: the browser's place in the parent window.

#include <memory>

#include "webview2/standin/chromium_browser.h"
#include "webview2/standin/chromium_page.h"
#include "webview2/standin/standin_com.h"
#include "webview2/standin/standin_environment.h"
#include "webview2/standin/standin_view.h"
#include "webview2/standin/standin_webview.h"

namespace standin {

class Controller final : public Object<ICoreWebView2Controller4> {
public:
    Controller(ComPtr<Environment> environment, HWND parent)
        : environment_(std::move(environment)), view_(std::make_shared<ViewState>()) {
        ::GetClientRect(parent, &bounds_);
        CreateView(parent, bounds_, view_.get());
        webview_ = Make<WebView>(environment_, view_);
        environment_->ControllerOpened();
    }
    ~Controller() override {
        // Releasing the last reference without Close closes the browser all the same.
        if (!closed_) Shut(true);
    }

    // The Chromium backend: the webview's page is made in the browser; done gets the outcome.
    void AttachPage(std::function<void(HRESULT)> done) {
        auto page = std::make_shared<ChromiumPage>(environment_->Chromium()->Cdp(), view_, webview_.Get());
        webview_->SetPage(page);
        page->Attach(bounds_.right - bounds_.left, bounds_.bottom - bounds_.top, std::move(done));
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) override {
        if (!isVisible) return E_POINTER;
        *isVisible = visible_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            visible_ = isVisible;
            if (view_->window) ::ShowWindow(view_->window, IsTrue(isVisible) ? SW_SHOWNA : SW_HIDE);
            if (webview_->Page()) webview_->Page()->SetVisible(IsTrue(isVisible));
            Trace("visible", {{"value", IsTrue(isVisible)}});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (!bounds) return E_POINTER;
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            bounds_ = bounds;
            if (view_->window)
                ::MoveWindow(view_->window, bounds.left, bounds.top, bounds.right - bounds.left,
                             bounds.bottom - bounds.top, TRUE);
            if (webview_->Page()) webview_->Page()->Resize(bounds.right - bounds.left, bounds.bottom - bounds.top);
            Trace("bounds",
                  {{"left", bounds.left}, {"top", bounds.top}, {"right", bounds.right}, {"bottom", bounds.bottom}});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            Trace("notifyParentWindowPositionChanged");
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        return Guard([&] {
            if (!closed_) Shut(false);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
        return Guard([&] {
            if (!coreWebView2) return E_POINTER;
            *coreWebView2 = nullptr;
            if (closed_) return kInvalidState;
            const HRESULT hr = environment_->GetScenario()->Failure("get_CoreWebView2");
            if (FAILED(hr) || environment_->GetScenario()->NullResult("get_CoreWebView2")) return hr;
            return HandOut(webview_, coreWebView2);
        });
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
        if (!color) return E_POINTER;
        *color = view_->background;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            view_->background = color;
            view_->Repaint();
            Trace("setting", {{"name", "DefaultBackgroundColor"},
                              {"value", {{"a", color.A}, {"r", color.R}, {"g", color.G}, {"b", color.B}}}});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = allowExternalDrop_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            allowExternalDrop_ = value;
            Trace("setting", {{"name", "AllowExternalDrop"}, {"value", IsTrue(value)}});
            return S_OK;
        });
    }

protected:
    bool Answers(REFIID iid) const override {
        const auto& scenario = *environment_->GetScenario();
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Controller))) return true;
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Controller2))) return !scenario.Absent("ICoreWebView2Controller2");
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Controller4))) return !scenario.Absent("ICoreWebView2Controller4");
        return false;
    }

private:
    void Shut(bool implicit) {
        closed_ = true;
        Trace("close", {{"implicit", implicit}});
        webview_->OnClosed();
        if (view_->window) ::DestroyWindow(view_->window);
        environment_->ControllerClosed();
    }

    ComPtr<Environment> environment_;
    std::shared_ptr<ViewState> view_;
    ComPtr<WebView> webview_;
    RECT bounds_ = {};
    BOOL visible_ = TRUE;
    BOOL allowExternalDrop_ = TRUE;
    bool closed_ = false;
};

}  // namespace standin
