#pragma once
// The arguments of the events the stand-in raises (browser exit, navigation, web message, permission, new window).

#include <optional>
#include <string>

#include "webview2/standin/standin_com.h"

namespace standin {

class BrowserExitedArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgs> {
public:
    BrowserExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 processId)
        : kind_(kind), processId_(processId) {}
    HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* value) override {
        if (!value) return E_POINTER;
        *value = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
        if (!value) return E_POINTER;
        *value = processId_;
        return S_OK;
    }

private:
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
    UINT32 processId_;
};

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationStartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return CopyOut(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        if (!cancel) return E_POINTER;
        *cancel = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    bool Cancelled() const { return IsTrue(cancel_); }

private:
    std::wstring uri_;
    BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) : success_(success), status_(status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) override {
        if (!isSuccess) return E_POINTER;
        *isSuccess = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }

private:
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    WebMessageArgs(std::wstring json, std::optional<std::wstring> text) : json_(std::move(json)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return CopyOut(json_, json); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        if (!text) return E_POINTER;
        *text = nullptr;
        return text_ ? CopyOut(*text_, text) : E_INVALIDARG;
    }

private:
    std::wstring json_;
    std::optional<std::wstring> text_;  // set when the page posted a string
};

class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
public:
    PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind) : uri_(std::move(uri)), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return CopyOut(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        return Guard([&] {
            state_ = state;
            Trace("permissionState", {{"uri", Text(uri_)}, {"kind", kind_}, {"state", state}});
            return S_OK;
        });
    }

private:
    std::wstring uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_;
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return CopyOut(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (!handled) return E_POINTER;
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    bool Handled() const { return IsTrue(handled_); }

private:
    std::wstring uri_;
    BOOL handled_ = FALSE;
};

}  // namespace standin
