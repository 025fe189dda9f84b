#pragma once
// Move-only owners for every Win32, CNG, WinHTTP and COM handle the program opens. Copying is deleted so a handle
// has exactly one owner; the destructor releases it.

#include <windows.h>

#include <bcrypt.h>
#include <objbase.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <utility>

template <typename Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    Handle Get() const { return handle_; }
    explicit operator bool() const { return Traits::IsValid(handle_); }

    // For out-parameters: releases the current handle first.
    Handle* Put() {
        Reset();
        return &handle_;
    }
    Handle Release() { return std::exchange(handle_, Traits::Invalid()); }
    void Reset(Handle handle = Traits::Invalid()) {
        if (Traits::IsValid(handle_)) Traits::Close(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = Traits::Invalid();
};

namespace handle_traits {

template <typename H, auto CloseFn>
struct NullIsInvalid {
    using Handle = H;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { CloseFn(h); }
};

struct Kernel {
    using Handle = HANDLE;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { ::CloseHandle(h); }
};

inline void CloseAlgorithm(BCRYPT_ALG_HANDLE h) { ::BCryptCloseAlgorithmProvider(h, 0); }
inline void CloseModule(HMODULE h) { ::FreeLibrary(h); }
inline void CloseGdiObject(HGDIOBJ h) { ::DeleteObject(h); }
inline void CloseLocal(HLOCAL h) { ::LocalFree(h); }
inline void CloseCoTaskMem(void* p) { ::CoTaskMemFree(p); }

}  // namespace handle_traits

using UniqueKernelHandle = UniqueHandle<handle_traits::Kernel>;
using UniqueRegKey = UniqueHandle<handle_traits::NullIsInvalid<HKEY, ::RegCloseKey>>;
using UniqueInternet = UniqueHandle<handle_traits::NullIsInvalid<HINTERNET, ::WinHttpCloseHandle>>;
using UniqueAlgorithm = UniqueHandle<handle_traits::NullIsInvalid<BCRYPT_ALG_HANDLE, handle_traits::CloseAlgorithm>>;
using UniqueCryptKey = UniqueHandle<handle_traits::NullIsInvalid<BCRYPT_KEY_HANDLE, ::BCryptDestroyKey>>;
using UniqueHash = UniqueHandle<handle_traits::NullIsInvalid<BCRYPT_HASH_HANDLE, ::BCryptDestroyHash>>;
using UniqueModule = UniqueHandle<handle_traits::NullIsInvalid<HMODULE, handle_traits::CloseModule>>;
using UniqueGdiObject = UniqueHandle<handle_traits::NullIsInvalid<HGDIOBJ, handle_traits::CloseGdiObject>>;
using UniqueMemoryDc = UniqueHandle<handle_traits::NullIsInvalid<HDC, ::DeleteDC>>;
using UniqueLocalMemory = UniqueHandle<handle_traits::NullIsInvalid<HLOCAL, handle_traits::CloseLocal>>;
using UniqueCoTaskMem = UniqueHandle<handle_traits::NullIsInvalid<void*, handle_traits::CloseCoTaskMem>>;
using UniqueCertContext = UniqueHandle<handle_traits::NullIsInvalid<PCCERT_CONTEXT, ::CertFreeCertificateContext>>;
using UniqueCertChain = UniqueHandle<handle_traits::NullIsInvalid<PCCERT_CHAIN_CONTEXT, ::CertFreeCertificateChain>>;
// A string that a COM call allocated with CoTaskMemAlloc for its caller.
using UniqueCoTaskString = UniqueHandle<handle_traits::NullIsInvalid<wchar_t*, handle_traits::CloseCoTaskMem>>;

// Selects an object into a DC for the lifetime of the guard and puts the previous one back.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~ScopedSelectObject() {
        if (previous_) ::SelectObject(dc_, previous_);
    }
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// A counted COM reference: a copy adds a reference, a move transfers it, the destructor releases it.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes one reference that the caller already holds.
    static ComPtr Attach(T* raw) {
        ComPtr p;
        p.ptr_ = raw;
        return p;
    }
    // Adds a reference of its own.
    static ComPtr Share(T* raw) {
        if (raw) raw->AddRef();
        return Attach(raw);
    }
    ~ComPtr() { Reset(); }

    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    ComPtr& operator=(const ComPtr& other) {
        if (this != &other) {
            ComPtr copy(other);
            Swap(copy);
        }
        return *this;
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }

    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T** Put() {
        Reset();
        return &ptr_;
    }
    void Reset() {
        if (ptr_) std::exchange(ptr_, nullptr)->Release();
    }
    void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

    // QueryInterface for a newer or other interface; empty when the object does not implement it.
    template <typename U>
    ComPtr<U> As() const {
        ComPtr<U> result;
        if (ptr_) ptr_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(result.Put()));
        return result;
    }

private:
    T* ptr_ = nullptr;
};
