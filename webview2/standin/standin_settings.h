/*
 * Keeps the webview's settings and the printer name in memory, behind the COM interfaces a host
 * uses to change them. Setters store the value and trace it, except put_PrinterName, which asks
 * the scenario for a failure first and traces nothing itself. The plain accessors give the runtime
 * side the stored values. Both classes share a Scenario, which their Answers() consults to decide
 * whether newer interfaces appear to exist, so it must not be null.
 */
#pragma once
// The webview's settings and the print settings.

#include <memory>
#include <string>

#include "webview2/standin/standin_com.h"

namespace standin {

class PrintSettings final : public Object<ICoreWebView2PrintSettings2> {
public:
    explicit PrintSettings(std::shared_ptr<Scenario> scenario) : scenario_(std::move(scenario)) {}
    HRESULT STDMETHODCALLTYPE get_PrinterName(LPWSTR* value) override { return CopyOut(printerName_, value); }
    HRESULT STDMETHODCALLTYPE put_PrinterName(LPCWSTR value) override {
        return Guard([&] {
            if (!value) return E_INVALIDARG;
            // The scenario can script a failure for this call. The name is stored only if the
            // result is a success, so after a failure get_PrinterName still returns the previous
            // name. The scenario's result goes back to the caller either way.
            const HRESULT hr = scenario_->Failure("put_PrinterName");
            if (SUCCEEDED(hr)) printerName_ = value;
            return hr;
        });
    }
    // Empty until a put_PrinterName call succeeds.
    const std::wstring& PrinterName() const { return printerName_; }

protected:
    // The base interface is granted unconditionally. The newer one can be declared absent by the
    // scenario, which lets a host meet a runtime that lacks it.
    bool Answers(REFIID iid) const override {
        if (IsEqualIID(iid, __uuidof(ICoreWebView2PrintSettings))) return true;
        return IsEqualIID(iid, __uuidof(ICoreWebView2PrintSettings2)) && !scenario_->Absent("ICoreWebView2PrintSettings2");
    }

private:
    std::shared_ptr<Scenario> scenario_;
    std::wstring printerName_;
};

// The five BOOL properties go through the shared Get and Put helpers; the PDF toolbar mask has its
// own type and is handled separately.
class Settings final : public Object<ICoreWebView2Settings7> {
public:
    explicit Settings(std::shared_ptr<Scenario> scenario) : scenario_(std::move(scenario)) {}

    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) override { return Get(statusBar_, value); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override {
        return Put("IsStatusBarEnabled", value, statusBar_);
    }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override { return Get(devTools_, value); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
        return Put("AreDevToolsEnabled", value, devTools_);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override {
        return Get(contextMenus_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
        return Put("AreDefaultContextMenusEnabled", value, contextMenus_);
    }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) override { return Get(zoomControl_, value); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
        return Put("IsZoomControlEnabled", value, zoomControl_);
    }
    HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) override {
        return Get(acceleratorKeys_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
        return Put("AreBrowserAcceleratorKeysEnabled", value, acceleratorKeys_);
    }
    HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) override {
        if (!value) return E_POINTER;
        *value = hiddenPdfToolbarItems_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) override {
        return Guard([&] {
            // The mask replaces the previous one as a whole, with no merging of flags, and is
            // traced as a number rather than as a boolean.
            hiddenPdfToolbarItems_ = value;
            Trace("setting", {{"name", "HiddenPdfToolbarItems"}, {"value", static_cast<unsigned>(value)}});
            return S_OK;
        });
    }

    bool ZoomControl() const { return IsTrue(zoomControl_); }
    bool AcceleratorKeys() const { return IsTrue(acceleratorKeys_); }

protected:
    bool Answers(REFIID iid) const override {
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Settings))) return true;
        // Each newer interface is looked up by its own name, so a scenario can hide
        // ICoreWebView2Settings7 and still offer ICoreWebView2Settings3. An id not listed here
        // gets false.
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Settings3))) return !scenario_->Absent("ICoreWebView2Settings3");
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Settings7))) return !scenario_->Absent("ICoreWebView2Settings7");
        return false;
    }

private:
    static HRESULT Get(BOOL field, BOOL* value) {
        if (!value) return E_POINTER;
        *value = field;
        return S_OK;
    }
    // Writes through the reference to the member the caller names. The BOOL is stored unconverted,
    // so the getter returns exactly what was put, while the trace, ZoomControl() and
    // AcceleratorKeys() pass it through IsTrue.
    static HRESULT Put(const char* name, BOOL value, BOOL& field) {
        return Guard([&] {
            field = value;
            Trace("setting", {{"name", name}, {"value", IsTrue(value)}});
            return S_OK;
        });
    }

    std::shared_ptr<Scenario> scenario_;
    // Every switch starts enabled and no PDF toolbar item starts hidden; these values hold until
    // the host calls a setter.
    BOOL statusBar_ = TRUE;
    BOOL devTools_ = TRUE;
    BOOL contextMenus_ = TRUE;
    BOOL zoomControl_ = TRUE;
    BOOL acceleratorKeys_ = TRUE;
    COREWEBVIEW2_PDF_TOOLBAR_ITEMS hiddenPdfToolbarItems_ = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
};

}  // namespace standin
