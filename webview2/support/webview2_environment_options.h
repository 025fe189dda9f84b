/*
 * Holds five browser settings in one reference-counted COM object that can be read and written
 * through two interfaces. CreateEnvironmentOptions hands out the first reference, and the last
 * Release deletes the object. Strings are copied both ways, through Store on the way in and Copy
 * on the way out, so neither side keeps a pointer into the other's memory. Only the reference
 * count is atomic; the settings have no lock, so they must not be written while another thread
 * uses them.
 */
#pragma once
// webview2::CreateEnvironmentOptions(): a new environment options object (ICoreWebView2EnvironmentOptions and
// ICoreWebView2EnvironmentOptions2) with the SDK's defaults: no additional browser arguments, no language, the SDK's
// target compatible browser version, no single sign-on, no exclusive user-data folder access. Written against the
// interfaces alone, so it serves the stand-in and the real SDK alike.

#include <WebView2.h>

#if !defined(CORE_WEBVIEW_TARGET_PRODUCT_VERSION) && __has_include(<WebView2EnvironmentOptions.h>)
#include <WebView2EnvironmentOptions.h>  // the real SDK keeps its target version there
#endif
#if !defined(CORE_WEBVIEW_TARGET_PRODUCT_VERSION)
#error "CORE_WEBVIEW_TARGET_PRODUCT_VERSION is not defined by the WebView2 headers in use"
#endif

#include <objbase.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "app/win_handles.h"

namespace webview2 {

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions2 {
public:
    EnvironmentOptions() = default;
    EnvironmentOptions(const EnvironmentOptions&) = delete;
    EnvironmentOptions& operator=(const EnvironmentOptions&) = delete;

    // IUnknown is answered through the first base whichever interface is asked, because COM
    // compares that pointer to tell whether two interfaces belong to one object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(ICoreWebView2EnvironmentOptions))) {
            *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (IsEqualIID(iid, __uuidof(ICoreWebView2EnvironmentOptions2))) {
            *object = static_cast<ICoreWebView2EnvironmentOptions2*>(this);
        } else {
            return E_NOINTERFACE;
        }
        // Counted only on success; the caller owns this reference and must release it.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object's own member can't be read after delete.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // The caller owns the returned string and frees it with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return Copy(additionalBrowserArguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        return Store(value, additionalBrowserArguments_);
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return Copy(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return Store(value, language_); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return Copy(targetCompatibleBrowserVersion_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return Store(value, targetCompatibleBrowserVersion_);
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = allowSingleSignOn_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        allowSingleSignOn_ = allow;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = exclusiveUserDataFolderAccess_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) override {
        exclusiveUserDataFolderAccess_ = value;
        return S_OK;
    }

private:
    // Private, so that the object can't live on the stack or be deleted from outside, past its
    // reference count.
    ~EnvironmentOptions() = default;

    static HRESULT Copy(const std::wstring& text, LPWSTR* out) {
        if (!out) return E_POINTER;
        // The terminator is included: "en-US" needs (5 + 1) * 2 = 12 bytes with Windows' two-byte
        // wchar_t. An unset string thus comes back as an allocated empty string, not as null.
        const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
        if (!*out) return E_OUTOFMEMORY;
        std::memcpy(*out, text.c_str(), bytes);
        return S_OK;
    }
    // Null is stored as empty, so a getter can't tell the two apart. The assignment may throw when
    // memory runs out; the exception must not cross the COM boundary, and the field then keeps its
    // old value.
    static HRESULT Store(LPCWSTR value, std::wstring& field) {
        try {
            field = value ? value : L"";
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    std::wstring additionalBrowserArguments_;
    std::wstring language_;
    std::wstring targetCompatibleBrowserVersion_ = CORE_WEBVIEW_TARGET_PRODUCT_VERSION;
    BOOL allowSingleSignOn_ = FALSE;
    BOOL exclusiveUserDataFolderAccess_ = FALSE;
    // Starts at one for the creator, which must therefore attach the pointer rather than add a
    // reference.
    std::atomic<ULONG> references_{1};
};

// Empty only when out of memory.
inline ComPtr<ICoreWebView2EnvironmentOptions> CreateEnvironmentOptions() {
    EnvironmentOptions* options = nullptr;
    // A non-throwing new would not be enough here: it covers the object's own allocation, but the
    // constructor also copies the target version into a string, which can throw.
    try {
        options = new EnvironmentOptions();
    } catch (...) {
        return nullptr;
    }
    return ComPtr<ICoreWebView2EnvironmentOptions>::Attach(options);
}

}  // namespace webview2
