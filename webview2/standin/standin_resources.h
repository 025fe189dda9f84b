/*
 * Models one intercepted web request as COM objects that a host can read and answer.
 * ResourceRequestedArgs carries a ResourceRequest, which in turn carries its RequestHeaders; the
 * host edits headers through the COM methods and may attach a ResourceResponse with put_Response.
 * Plain C++ accessors such as Entries(), Changed() and Response() then read the outcome back from
 * the same objects. Header edits and accepted responses are traced with the URI that the object
 * doing the tracing was constructed with.
 */
#pragma once
// Web resource requests: the request with its headers, the host's response and the event's arguments.

#include <string>
#include <utility>
#include <vector>

#include "webview2/standin/standin_com.h"

namespace standin {

// '*' matches any run of characters, '?' any one: the runtime's filter patterns.
bool WildcardMatch(const wchar_t* pattern, const wchar_t* text);

// Ordinal comparison that ignores case and does not depend on the locale, so "Content-Type" equals
// "content-type". Unequal lengths are rejected before the API call.
inline bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                          static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// An ordered list of name and value pairs. The constructor takes the list as given, so names that
// differ only in case can both be present until SetHeader or RemoveHeader touches them.
class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
public:
    RequestHeaders(std::wstring uri, std::vector<std::pair<std::wstring, std::wstring>> headers)
        : uri_(std::move(uri)), headers_(std::move(headers)) {}

    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        // The output is already null here, so a null name and a missing header both leave the
        // caller with null. The check must come before the loop, because SameName builds a
        // std::wstring from the name.
        if (!name) return E_INVALIDARG;
        // With duplicate names the first entry wins.
        for (const auto& [headerName, headerValue] : headers_) {
            if (SameName(headerName, name)) return CopyOut(headerValue, value);
        }
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
        if (!contains) return E_POINTER;
        if (!name) return E_INVALIDARG;
        *contains = std::any_of(headers_.begin(), headers_.end(), [&](const auto& h) { return SameName(h.first, name); })
                        ? TRUE
                        : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
        return Guard([&] {
            if (!name || !*name || !value) return E_INVALIDARG;
            // Erasing before appending leaves exactly one entry for the name, moved to the end and
            // spelled as in this call. Setting "Accept" to "b" on [accept: a, X: 1] gives [X: 1,
            // Accept: b]. An empty value is stored as it is.
            Erase(name);
            headers_.emplace_back(name, value);
            changed_ = true;
            Trace("setHeader", {{"uri", Text(uri_)}, {"name", ToUtf8(name)}, {"value", ToUtf8(value)}});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
        return Guard([&] {
            if (!name) return E_INVALIDARG;
            // Removing a name that is not in the list still succeeds, and still marks the headers
            // as changed.
            Erase(name);
            changed_ = true;
            Trace("removeHeader", {{"uri", Text(uri_)}, {"name", ToUtf8(name)}});
            return S_OK;
        });
    }

    // Tells whether SetHeader or RemoveHeader got past its argument checks, not whether the list
    // differs from the one passed in: setting a header to its present value counts too.
    bool Changed() const { return changed_; }
    // Refers to the live list, so a later SetHeader or RemoveHeader can invalidate iterators taken
    // from it.
    const std::vector<std::pair<std::wstring, std::wstring>>& Entries() const { return headers_; }

private:
    // Drops every entry with this name, not just the first. Callers reject a null name beforehand,
    // since the conversion to std::wstring needs a real string.
    void Erase(const std::wstring& name) {
        headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                      [&](const auto& header) { return SameName(header.first, name); }),
                       headers_.end());
    }

    std::wstring uri_;
    std::vector<std::pair<std::wstring, std::wstring>> headers_;
    bool changed_ = false;
};

class ResourceRequest final : public Object<ICoreWebView2WebResourceRequest> {
public:
    ResourceRequest(std::wstring uri, ComPtr<RequestHeaders> headers)
        : uri_(std::move(uri)), headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return CopyOut(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        if (!headers) return E_POINTER;
        return HandOut(headers_, headers);
    }
    // Dereferences without a check, so the request must be constructed with a non-null headers
    // object.
    const RequestHeaders& Headers() const { return *headers_.Get(); }

private:
    std::wstring uri_;
    ComPtr<RequestHeaders> headers_;
};

// Has no setters, so status, reason, headers and body stay as constructed. The headers are kept as
// one block of text and are not parsed here.
class ResourceResponse final : public Object<ICoreWebView2WebResourceResponse> {
public:
    ResourceResponse(int status, std::wstring reason, std::wstring headers, std::string body)
        : status_(status), reason_(std::move(reason)), headers_(std::move(headers)), body_(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return CopyOut(reason_, reason); }

    int Status() const { return status_; }
    const std::wstring& Reason() const { return reason_; }
    const std::wstring& Headers() const { return headers_; }  // "Name: value" lines, CRLF or LF apart
    const std::string& Body() const { return body_; }
    // The response does not know which request it answers, so the uri is a null placeholder that
    // put_Response fills in. The body is left out of the description.
    Json Describe() const {
        return {{"uri", nullptr}, {"status", status_}, {"reason", Text(reason_)}, {"headers", Text(headers_)}};
    }

private:
    int status_;
    std::wstring reason_;
    std::wstring headers_;
    std::string body_;
};

class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceRequestedArgs(std::wstring uri, ComPtr<ResourceRequest> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : uri_(std::move(uri)), request_(std::move(request)), context_(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        if (!request) return E_POINTER;
        return HandOut(request_, request);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        return Guard([&] {
            // Only a response made by this runtime's CreateWebResourceResponse can answer a request.
            auto* made = dynamic_cast<ResourceResponse*>(response);
            // A null response also ends up here, because dynamic_cast of null yields null. Any
            // response accepted earlier stays in place.
            if (!made) return E_INVALIDARG;
            response_ = ComPtr<ResourceResponse>::Share(made);
            Json line = made->Describe();
            line["uri"] = Text(uri_);
            Trace("response", std::move(line));
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        if (!context) return E_POINTER;
        *context = context_;
        return S_OK;
    }
    // Empty until put_Response accepts a response; a later accepted one replaces it.
    const ComPtr<ResourceResponse>& Response() const { return response_; }
    const ResourceRequest& Request() const { return *request_.Get(); }

private:
    std::wstring uri_;
    ComPtr<ResourceRequest> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    ComPtr<ResourceResponse> response_;
};

}  // namespace standin
