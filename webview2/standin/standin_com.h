#pragma once
// The COM plumbing every stand-in object shares: reference counting over one interface chain, the guard that keeps
// exceptions out of COM calls, handing out references and lists of event handlers.

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/win_handles.h"
#include "webview2/standin/standin_support.h"

namespace standin {

inline const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Every COM method body runs inside Guard: no exception crosses into the caller.
template <typename Body>
HRESULT Guard(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// A reference-counted object implementing one interface chain (each WebView2 interface derives from the one before,
// so one pointer serves every id of the chain). Answers says which ids beyond IUnknown it gives out.
template <typename Top>
class Object : public Top {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(iid, __uuidof(IUnknown)) && !Answers(iid)) return E_NOINTERFACE;
        *object = static_cast<Top*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    Object() = default;
    virtual ~Object() = default;
    virtual bool Answers(REFIID iid) const { return IsEqualIID(iid, __uuidof(Top)); }

private:
    std::atomic<ULONG> references_{1};
};

template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
    return ComPtr<T>::Attach(new T(std::forward<Args>(args)...));
}

// Hands out a new reference through an out-parameter.
template <typename Interface, typename T>
HRESULT HandOut(const ComPtr<T>& object, Interface** out) {
    *out = object.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

inline std::atomic<INT64> nextToken{1};

template <typename Handler>
class EventList {
public:
    HRESULT Add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        token->value = nextToken++;
        entries_.push_back({token->value, ComPtr<Handler>::Share(handler)});
        return S_OK;
    }
    void Remove(EventRegistrationToken token) {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [&](const Entry& entry) { return entry.token == token.value; }),
                       entries_.end());
    }
    // Handlers may add or remove registrations while they run; each raise works on the list as it was.
    template <typename Sender, typename Args>
    void Raise(Sender* sender, Args* args) const {
        const std::vector<Entry> snapshot = entries_;
        for (const Entry& entry : snapshot) entry.handler->Invoke(sender, args);
    }
    bool Empty() const { return entries_.empty(); }
    void Clear() { entries_.clear(); }

private:
    struct Entry {
        INT64 token;
        ComPtr<Handler> handler;
    };
    std::vector<Entry> entries_;
};

inline Json Text(const std::wstring& text) { return ToUtf8(text); }

inline bool IsTrue(BOOL value) { return value != FALSE; }

}  // namespace standin
