#pragma once
// webview2::Callback<Interface>(callable): a COM object implementing one WebView2 completion or event handler
// interface, whose Invoke forwards its arguments to the callable; returned as a counted ComPtr (empty when out of
// memory). The callable returns an HRESULT; an exception that escapes it is swallowed and Invoke returns S_OK, so none
// ever reaches the runtime (handlers that must report a failure catch their own exceptions first).

#include <WebView2.h>

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "app/win_handles.h"

namespace webview2 {
namespace detail {

template <typename Interface, typename Function, typename InvokeSignature>
class CallbackObject;

template <typename Interface, typename Function, typename... Args>
class CallbackObject<Interface, Function, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
public:
    explicit CallbackObject(Function function) : function_(std::move(function)) {}
    CallbackObject(const CallbackObject&) = delete;
    CallbackObject& operator=(const CallbackObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Interface))) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return function_(args...);
        } catch (...) {
            return S_OK;
        }
    }

private:
    ~CallbackObject() = default;

    Function function_;
    std::atomic<ULONG> references_{1};
};

}  // namespace detail

template <typename Interface, typename Function>
ComPtr<Interface> Callback(Function&& function) {
    using Object = detail::CallbackObject<Interface, std::decay_t<Function>, decltype(&Interface::Invoke)>;
    return ComPtr<Interface>::Attach(new (std::nothrow) Object(std::forward<Function>(function)));
}

}  // namespace webview2
