/*
 * Lets a host start a browser, place it in a window and exchange pages, scripts, messages and
 * events with it. Control runs along a chain of asynchronous steps:
 * CreateCoreWebView2EnvironmentWithOptions hands an environment to a handler,
 * CreateCoreWebView2Controller hands a controller to another, and get_CoreWebView2 gives the
 * object that navigates and raises events. The host implements the handler interfaces and the
 * environment options; the browser side implements the rest. Settings, filters, document scripts
 * and event handlers belong before the first Navigate, or the first page can miss them.
 */
#pragma once
// The WebView2 interfaces, enumerations and loader functions this program uses, in the shape of the public API:
// COM interfaces over IUnknown, HRESULT results, out-parameters, strings allocated with CoTaskMemAlloc and freed
// by the caller, newer interfaces reached by QueryInterface. A build with the real SDK uses the SDK's WebView2.h
// instead of this file, so host code must use only what is declared here, by these names.

#include <windows.h>

#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>

// The interface ids are this layer's own; __uuidof works with them under MSVC and mingw-w64 alike.
#if defined(_MSC_VER)
#define WEBVIEW2_INTERFACE_UUID(type, text, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    struct __declspec(uuid(text)) type
#else
// __CRT_UUID_DECL specialises a template on the type, so the type must be declared before it and
// the macro must stand at global scope. The last "struct type" is left open so that the semicolon
// after the macro call completes it, just as in the MSVC branch. MSVC reads only the text form of
// the id and this branch only the numbers, so the two forms in a call must spell the same id.
#define WEBVIEW2_INTERFACE_UUID(type, text, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    struct type;                                                                      \
    __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                  \
    struct type
#endif

// The runtime version this set of declarations corresponds to; the environment options carry it by default.
#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L"149.0.4022.49"

// Each call both forward-declares its interface and attaches the id, which lets the handlers below
// name types whose bodies come later. The text maps onto the numbers group by group: 826c3661,
// 8e9d and 4c67 become the first three numbers, and 8522-b06339f06082 is split into the eight
// single bytes 0x85, 0x22, 0xb0, 0x63, 0x39, 0xf0, 0x60, 0x82.
WEBVIEW2_INTERFACE_UUID(ICoreWebView2Environment, "826c3661-8e9d-4c67-8522-b06339f06082", 0x826c3661, 0x8e9d, 0x4c67, 0x85, 0x22, 0xb0, 0x63, 0x39, 0xf0, 0x60, 0x82);
// A derived interface has an id of its own. Holding an ICoreWebView2Environment pointer does not
// prove that the object also has this one, so ask with QueryInterface and handle a refusal instead
// of casting down.
WEBVIEW2_INTERFACE_UUID(ICoreWebView2Environment5, "b4dfbad8-9d48-420a-8d2f-60a3f891afe0", 0xb4dfbad8, 0x9d48, 0x420a, 0x8d, 0x2f, 0x60, 0xa3, 0xf8, 0x91, 0xaf, 0xe0);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2Environment6, "c33935a4-05eb-47f2-8d0b-afdf7f8009d0", 0xc33935a4, 0x05eb, 0x47f2, 0x8d, 0x0b, 0xaf, 0xdf, 0x7f, 0x80, 0x09, 0xd0);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2EnvironmentOptions, "ac381f3d-99b3-458c-a90e-3161fccee261", 0xac381f3d, 0x99b3, 0x458c, 0xa9, 0x0e, 0x31, 0x61, 0xfc, 0xce, 0xe2, 0x61);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2EnvironmentOptions2, "2a7fc5b7-c2d9-4a03-ba2a-2e111ce08619", 0x2a7fc5b7, 0xc2d9, 0x4a03, 0xba, 0x2a, 0x2e, 0x11, 0x1c, 0xe0, 0x86, 0x19);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2Controller, "a289629c-72eb-447b-b94e-56dae365bcba", 0xa289629c, 0x72eb, 0x447b, 0xb9, 0x4e, 0x56, 0xda, 0xe3, 0x65, 0xbc, 0xba);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2Controller2, "10f8c100-62d5-4a7c-9892-01b5747a358d", 0x10f8c100, 0x62d5, 0x4a7c, 0x98, 0x92, 0x01, 0xb5, 0x74, 0x7a, 0x35, 0x8d);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2Controller4, "77fd504a-d7a8-4cae-ad2b-808f68cf71e2", 0x77fd504a, 0xd7a8, 0x4cae, 0xad, 0x2b, 0x80, 0x8f, 0x68, 0xcf, 0x71, 0xe2);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2, "df0184fd-38a8-4c47-9c02-6db3329e238a", 0xdf0184fd, 0x38a8, 0x4c47, 0x9c, 0x02, 0x6d, 0xb3, 0x32, 0x9e, 0x23, 0x8a);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2_16, "daa9634f-b14d-4b55-916b-61f190afaf0a", 0xdaa9634f, 0xb14d, 0x4b55, 0x91, 0x6b, 0x61, 0xf1, 0x90, 0xaf, 0xaf, 0x0a);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2_22, "4b695898-e5ae-4eed-9c93-cbbb8b9ee7f1", 0x4b695898, 0xe5ae, 0x4eed, 0x9c, 0x93, 0xcb, 0xbb, 0x8b, 0x9e, 0xe7, 0xf1);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2Settings, "04b6606d-d9ba-4d33-bf44-7162a6c0a08f", 0x04b6606d, 0xd9ba, 0x4d33, 0xbf, 0x44, 0x71, 0x62, 0xa6, 0xc0, 0xa0, 0x8f);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2Settings3, "85c495c1-8bac-432f-85fd-e11411bdeb45", 0x85c495c1, 0x8bac, 0x432f, 0x85, 0xfd, 0xe1, 0x14, 0x11, 0xbd, 0xeb, 0x45);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2Settings7, "bcf68339-9dd0-4a1f-8986-19537d74e387", 0xbcf68339, 0x9dd0, 0x4a1f, 0x89, 0x86, 0x19, 0x53, 0x7d, 0x74, 0xe3, 0x87);
// Ids of handler interfaces matter to the host's own classes: their QueryInterface has to
// recognise IUnknown and the id of the handler they implement.
WEBVIEW2_INTERFACE_UUID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "e19fbbdd-e343-49df-9ca8-75dd92983d36", 0xe19fbbdd, 0xe343, 0x49df, 0x9c, 0xa8, 0x75, 0xdd, 0x92, 0x98, 0x3d, 0x36);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "dba44503-f543-4b08-b2e0-4a1edfa01e5b", 0xdba44503, 0xf543, 0x4b08, 0xb2, 0xe0, 0x4a, 0x1e, 0xdf, 0xa0, 0x1e, 0x5b);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2BrowserProcessExitedEventHandler, "71043c7d-0c16-49f2-952b-b6bc95887603", 0x71043c7d, 0x0c16, 0x49f2, 0x95, 0x2b, 0xb6, 0xbc, 0x95, 0x88, 0x76, 0x03);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2BrowserProcessExitedEventArgs, "0b7a154f-38e6-40dd-817a-dbc8911c3351", 0x0b7a154f, 0x38e6, 0x40dd, 0x81, 0x7a, 0xdb, 0xc8, 0x91, 0x1c, 0x33, 0x51);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2NavigationStartingEventHandler, "9892fc6c-0811-4c28-90c5-178eed69e21d", 0x9892fc6c, 0x0811, 0x4c28, 0x90, 0xc5, 0x17, 0x8e, 0xed, 0x69, 0xe2, 0x1d);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2NavigationStartingEventArgs, "abc66974-cd63-4db7-9d18-80aeb95e7364", 0xabc66974, 0xcd63, 0x4db7, 0x9d, 0x18, 0x80, 0xae, 0xb9, 0x5e, 0x73, 0x64);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2NavigationCompletedEventHandler, "c9e1d1d2-be34-4014-84b6-55149a46d4c6", 0xc9e1d1d2, 0xbe34, 0x4014, 0x84, 0xb6, 0x55, 0x14, 0x9a, 0x46, 0xd4, 0xc6);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2NavigationCompletedEventArgs, "d5662ca3-84a8-4583-a1a3-643a504dd39d", 0xd5662ca3, 0x84a8, 0x4583, 0xa1, 0xa3, 0x64, 0x3a, 0x50, 0x4d, 0xd3, 0x9d);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2WebMessageReceivedEventHandler, "98996ba5-ec4f-4f32-8e8a-fbf8fee57ade", 0x98996ba5, 0xec4f, 0x4f32, 0x8e, 0x8a, 0xfb, 0xf8, 0xfe, 0xe5, 0x7a, 0xde);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2WebMessageReceivedEventArgs, "79ffcb48-3056-4378-8806-7b16f0ecad21", 0x79ffcb48, 0x3056, 0x4378, 0x88, 0x06, 0x7b, 0x16, 0xf0, 0xec, 0xad, 0x21);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2PermissionRequestedEventHandler, "3727b0d6-fdf4-47f1-8fb9-d2e1e595e904", 0x3727b0d6, 0xfdf4, 0x47f1, 0x8f, 0xb9, 0xd2, 0xe1, 0xe5, 0x95, 0xe9, 0x04);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2PermissionRequestedEventArgs, "f2ee0186-634c-4d07-ae77-6f0474a2d2ec", 0xf2ee0186, 0x634c, 0x4d07, 0xae, 0x77, 0x6f, 0x04, 0x74, 0xa2, 0xd2, 0xec);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2NewWindowRequestedEventHandler, "ba854502-0495-4e4c-8358-04d5388d30e2", 0xba854502, 0x0495, 0x4e4c, 0x83, 0x58, 0x04, 0xd5, 0x38, 0x8d, 0x30, 0xe2);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2NewWindowRequestedEventArgs, "5eb3682d-b09f-430d-9a10-39a9e83bbed2", 0x5eb3682d, 0xb09f, 0x430d, 0x9a, 0x10, 0x39, 0xa9, 0xe8, 0x3b, 0xbe, 0xd2);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2WebResourceRequestedEventHandler, "e80537fe-68ab-4c9d-86d5-1ffda94c4890", 0xe80537fe, 0x68ab, 0x4c9d, 0x86, 0xd5, 0x1f, 0xfd, 0xa9, 0x4c, 0x48, 0x90);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2WebResourceRequestedEventArgs, "3e670efc-9a3b-4309-ad2e-1de6d74a6296", 0x3e670efc, 0x9a3b, 0x4309, 0xad, 0x2e, 0x1d, 0xe6, 0xd7, 0x4a, 0x62, 0x96);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2WebResourceRequest, "8750849f-c73f-46b8-8671-96395f0831b9", 0x8750849f, 0xc73f, 0x46b8, 0x86, 0x71, 0x96, 0x39, 0x5f, 0x08, 0x31, 0xb9);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2WebResourceResponse, "ce2b0c4d-1c66-4eb0-8993-e74dd522b45f", 0xce2b0c4d, 0x1c66, 0x4eb0, 0x89, 0x93, 0xe7, 0x4d, 0xd5, 0x22, 0xb4, 0x5f);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2HttpRequestHeaders, "5e23fa17-eb17-4fda-b834-7b182f37e0e9", 0x5e23fa17, 0xeb17, 0x4fda, 0xb8, 0x34, 0x7b, 0x18, 0x2f, 0x37, 0xe0, 0xe9);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2ExecuteScriptCompletedHandler, "ec8ad693-2f04-4fec-badf-be1151af9649", 0xec8ad693, 0x2f04, 0x4fec, 0xba, 0xdf, 0xbe, 0x11, 0x51, 0xaf, 0x96, 0x49);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2ContainsFullScreenElementChangedEventHandler, "685ea71e-b6a0-4b95-aec8-1c698f6c795e", 0x685ea71e, 0xb6a0, 0x4b95, 0xae, 0xc8, 0x1c, 0x69, 0x8f, 0x6c, 0x79, 0x5e);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, "541c6814-6dd3-4d5a-a694-6569793f28fa", 0x541c6814, 0x6dd3, 0x4d5a, 0xa6, 0x94, 0x65, 0x69, 0x79, 0x3f, 0x28, 0xfa);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2PrintSettings, "1a47792e-de8e-43bf-84d1-dc7210c0a5f9", 0x1a47792e, 0xde8e, 0x43bf, 0x84, 0xd1, 0xdc, 0x72, 0x10, 0xc0, 0xa5, 0xf9);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2PrintSettings2, "50920726-c149-4e24-a079-3c145ebfcb3a", 0x50920726, 0xc149, 0x4e24, 0xa0, 0x79, 0x3c, 0x14, 0x5e, 0xbf, 0xcb, 0x3a);
WEBVIEW2_INTERFACE_UUID(ICoreWebView2PrintCompletedHandler, "d8c70971-b4e5-4031-a935-94416d476ba5", 0xd8c70971, 0xb4e5, 0x4031, 0xa9, 0x35, 0x94, 0x41, 0x6d, 0x47, 0x6b, 0xa5);

// ---- Enumerations and structures -------------------------------------------------------------------------------

typedef enum COREWEBVIEW2_WEB_ERROR_STATUS {
    // Zero is the unknown status, so a variable initialised to zero reads as "no known reason"
    // until get_WebErrorStatus fills it.
    COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
    // Values 1 to 5 are the certificate problems, so one range test tells them from the connection
    // failures that follow.
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED = 2,
    COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED = 4,
    COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
    COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
    COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
    COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE = 8,
    COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
    COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET = 10,
    COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED = 11,
    COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
    COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
    // A cancelled navigation also counts as unsuccessful, so a host that shows an error page on
    // failure should tell this value apart from a real network failure.
    COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
    COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED = 15,
    COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR = 16,
    COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED = 17,
    COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED = 18,
} COREWEBVIEW2_WEB_ERROR_STATUS;

typedef enum COREWEBVIEW2_PERMISSION_KIND {
    COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
    COREWEBVIEW2_PERMISSION_KIND_MICROPHONE = 1,
    COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2,
    COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION = 3,
    COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS = 4,
    COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS = 5,
    COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ = 6,
} COREWEBVIEW2_PERMISSION_KIND;

typedef enum COREWEBVIEW2_PERMISSION_STATE {
    // Leaves the decision to the browser, which may then ask the user; ALLOW and DENY settle it
    // without a prompt.
    COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
    COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
    COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
} COREWEBVIEW2_PERMISSION_STATE;

typedef enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT {
    // As a filter argument, this matches a request of whatever context; the other values narrow
    // the filter to one kind.
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
    // Requests made through XMLHttpRequest and through fetch have separate values, so a filter for
    // one does not catch the other. A page's API traffic may need both filters, or ALL.
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
} COREWEBVIEW2_WEB_RESOURCE_CONTEXT;

// Flags: combine with a cast, e.g. static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(1 | 2 | 4).
typedef enum COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS {
    // Each source has a bit of its own: 1 | 2 | 4 gives 7, which covers documents, shared workers
    // and service workers. In C++ the result of | on these values is an integer, which does not
    // convert back to the enumeration by itself; hence the cast.
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE = 0,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT = 1,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER = 2,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER = 4,
    // Sets all 32 bits, so it also covers bits that have no name here, unlike the combination 7.
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL = 0xFFFFFFFF,
} COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS;

typedef enum COREWEBVIEW2_PRINT_STATUS {
    // Success is zero here, as with S_OK, but this is not an HRESULT: the SUCCEEDED macro would
    // also accept the failure values 1 and 2, because they are not negative. Compare with this
    // constant instead.
    COREWEBVIEW2_PRINT_STATUS_SUCCEEDED = 0,
    COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE = 1,
    COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR = 2,
} COREWEBVIEW2_PRINT_STATUS;

// Flags of the PDF toolbar items to hide; NONE hides nothing.
typedef enum COREWEBVIEW2_PDF_TOOLBAR_ITEMS {
    // With NONE as the one declared value, host code written against these names can read the
    // setting or clear it, but has no name for a single toolbar item.
    COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE = 0,
} COREWEBVIEW2_PDF_TOOLBAR_ITEMS;

// Tells an orderly end of the browser process from a crash or other failure, so that the host can
// decide whether to start the browser again.
typedef enum COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND {
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL = 0,
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED = 1,
} COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND;

// Alpha comes first and the channels follow as red, green, blue, so {255, 255, 0, 0} is opaque
// red. A COLORREF keeps red in its lowest byte and has no alpha, so convert it channel by channel
// rather than copying its bits.
typedef struct COREWEBVIEW2_COLOR {
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
} COREWEBVIEW2_COLOR;

// ---- Completion and event handlers ------------------------------------------------------------------------------

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
    // Check errorCode before using result, which is of no use after a failure. The pointer is lent
    // for the duration of the call, as COM does with input parameters: call AddRef, or store it in
    // a smart pointer, to keep the environment for later.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* result) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
    // The controller must be given its own reference here. If the host does not keep one, nothing
    // on its side holds the controller once Invoke returns, and the browser can go away with it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
    // id names the registered script. The string is lent for the call, so copy it if it is needed
    // afterwards; no method declared here takes it back.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
    // The result is JSON text, not the bare value: a script that yields the string abc delivers
    // five characters, quotes included, and one that yields 5 delivers 5. Parse it before
    // comparing. A script that throws also gives null, so null alone does not prove that it ran to
    // its end.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) = 0;
};

struct ICoreWebView2ContainsFullScreenElementChangedEventHandler : public IUnknown {
    // args carries no state, which is why its type is plain IUnknown. Read the new state from
    // sender with get_ContainsFullScreenElement.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

struct ICoreWebView2PrintCompletedHandler : public IUnknown {
    // Two results need checking: errorCode for the operation itself, then printStatus for what
    // happened at the printer. A successful errorCode can come with PRINTER_UNAVAILABLE.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, COREWEBVIEW2_PRINT_STATUS printStatus) = 0;
};

struct ICoreWebView2BrowserProcessExitedEventHandler : public IUnknown {
    // The sender is the environment and not a browser object, because the event is about the
    // process that serves the environment's browsers and arrives when those can no longer be used.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment* sender,
                                             ICoreWebView2BrowserProcessExitedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : public IUnknown {
    // Runs before the page is loaded, so this is the place to inspect the address and stop the
    // navigation. A redirect raises the event again with the new address, so a check made here
    // also sees redirect targets.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventHandler : public IUnknown {
    // Runs for failed and cancelled navigations as well as for good ones; look at get_IsSuccess
    // before treating the page as loaded.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
    // Called when the page uses window.chrome.webview.postMessage. The arguments declared here do
    // not name the sending page, so a handler that cares has to ask sender with get_Source.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2PermissionRequestedEventHandler : public IUnknown {
    // The answer goes back through args, not through the return value: an HRESULT reports whether
    // the handler worked and does not grant or deny anything.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
    // Raised for window.open and for links that ask for a new window, before the browser opens
    // one.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : public IUnknown {
    // The page's request waits while this runs, so slow work here delays loading. Returning
    // without a response lets the request go on to the network.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// ---- Event arguments ---------------------------------------------------------------------------------------------

struct ICoreWebView2BrowserProcessExitedEventArgs : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* value) = 0;
    // Compare this with the id read earlier through ICoreWebView2::get_BrowserProcessId. The
    // environment may already have started another process, and the event then concerns the old
    // one.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    // Must be set before Invoke returns, since the interface has no way to postpone the decision.
    // After TRUE the current page stays in place.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : public IUnknown {
    // FALSE does not always mean a fault: the host's own cancel, or a new navigation begun before
    // this one finished, gives it too.
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) = 0;
    // Worth reading only when get_IsSuccess gave FALSE.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* webErrorStatus) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
    // Works for whatever value the page posted, as JSON: the string hi arrives with its quotes,
    // four characters, whereas TryGetWebMessageAsString gives the two characters alone.
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;
    // Fails with E_INVALIDARG when the page posted something other than a string.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* permissionKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) = 0;
    // Decide inside the handler: there is no means here to answer later. If the state is left at
    // DEFAULT, the browser goes on with its own handling.
    virtual HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    // TRUE tells the browser not to open its own popup. Nothing loads the address then unless the
    // host does so itself, for example by passing the text from get_Uri to Navigate. Left FALSE, a
    // separate browser window appears outside the host's layout.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2HttpRequestHeaders : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
    // Lets the host test for a header first, so that a missing one need not be told apart from
    // other failures of GetHeader.
    virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) = 0;
    // Replaces every header of that name.
    virtual HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) = 0;
};

struct ICoreWebView2WebResourceRequest : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // Gives the headers of the pending request itself. Changes made through them while the
    // WebResourceRequested handler runs go out with the request. The caller releases the returned
    // interface.
    virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

struct ICoreWebView2WebResourceResponse : public IUnknown {
    // The declared methods only read. Status, reason, headers and body are given together when
    // ICoreWebView2Environment::CreateWebResourceResponse makes the object.
    virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* statusCode) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reasonPhrase) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    // A response set here answers the request; the request is not sent.
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    // Tells what the request is for, with the same values that the filter uses. A handler behind
    // an ALL filter can sort its requests by it.
    virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;
};

// ---- Settings ----------------------------------------------------------------------------------------------------

struct ICoreWebView2Settings : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* isStatusBarEnabled) = 0;
    // Set this and the other settings before navigating: a change made once a navigation has
    // started generally waits for the next top-level one, so the page on screen keeps the old
    // behaviour.
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* areDevToolsEnabled) = 0;
    // Governs the user's ways in, such as the shortcut and the context menu entry.
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
    // Governs zooming by the user with Ctrl and the mouse wheel or the keyboard.
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2Settings3 : public ICoreWebView2Settings {
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* areBrowserAcceleratorKeysEnabled) = 0;
    // FALSE turns off keys that act on the browser, such as F5 to reload or Ctrl+P to print.
    // Editing keys such as Ctrl+C and movement keys keep working, so text fields stay usable.
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL areBrowserAcceleratorKeysEnabled) = 0;
};

// Derives from ICoreWebView2Settings3, so one pointer reaches the older settings too. Virtual
// methods are called by position: inserting or reordering one here or in a base shifts the later
// slots, so caller and implementation have to be built from the same declarations.
struct ICoreWebView2Settings7 : public ICoreWebView2Settings3 {
    virtual HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) = 0;
};

// ---- Printing ----------------------------------------------------------------------------------------------------

// Created with the runtime's defaults; this program changes only the printer name (ICoreWebView2PrintSettings2).
struct ICoreWebView2PrintSettings : public IUnknown {};

// CreatePrintSettings returns the base interface, which has no properties of its own. Query that
// object for this one to name a printer, then pass the same object to Print.
struct ICoreWebView2PrintSettings2 : public ICoreWebView2PrintSettings {
    virtual HRESULT STDMETHODCALLTYPE get_PrinterName(LPWSTR* value) = 0;
    // Setting the name does not confirm that such a printer can be used; that shows only in the
    // print status once Print has run.
    virtual HRESULT STDMETHODCALLTYPE put_PrinterName(LPCWSTR value) = 0;
};

// ---- The browser -------------------------------------------------------------------------------------------------

struct ICoreWebView2 : public IUnknown {
    // Returns the base settings interface. Query it for ICoreWebView2Settings3 or
    // ICoreWebView2Settings7 to reach the accelerator key and PDF toolbar settings, and be ready
    // for an older runtime to refuse.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    // Success means only that the navigation was accepted. Loading goes on after the return, and
    // its outcome arrives at the NavigationCompleted handlers.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    // Meant for small pages: the text has a size limit of 2 MB. The document does not get a web
    // origin of its own from the host, so relative addresses in it have no site to resolve
    // against.
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;
    // The token written here is the only handle for taking the handler off again, so keep it as
    // long as the handler is registered. The same pattern holds for the other add_ and remove_
    // pairs.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    // Applies to documents created later, before their own scripts run, and also to child frames.
    // The document already showing is not touched. Registration is asynchronous, so wait for the
    // handler before Navigate when the first page depends on the script.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    // Runs the script in the top document; the handler gets its result as JSON ("null" for undefined).
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    // The text must be valid JSON and reaches the page as a parsed value: 5 arrives as a number,
    // while PostWebMessageAsString with 5 arrives as a one-character string. Text that is not JSON
    // makes the call fail.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;
    // Register before navigating, since a page can post as soon as its scripts run and messages
    // are not kept for a handler added later.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    // Read this while the browser is alive, because calls fail after Close; it is the value to
    // match against the one in the BrowserProcessExited arguments.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;
    // Describes the history at this moment; ask again after each navigation instead of keeping the
    // answer.
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
    // Says that an element of the page has gone full screen inside the browser's area. The host's
    // window does not grow by itself: the host resizes it and then calls put_Bounds.
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* containsFullScreenElement) = 0;
    // Requests reach the WebResourceRequested handlers only when a filter added here matches them.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
    // A handler alone receives nothing; it needs a matching filter as well.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* eventHandler,
                                                               EventRegistrationToken* token) = 0;
    // Takes off the handler but not the filters, for which no removing method is declared here.
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
};

// Obtained by querying an ICoreWebView2. A runtime without this interface refuses the query, so
// printing needs a path for that case.
struct ICoreWebView2_16 : public ICoreWebView2 {
    // Prints the current page without a dialog; the outcome arrives through the handler unless the call fails.
    virtual HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* printSettings,
                                            ICoreWebView2PrintCompletedHandler* handler) = 0;
};

// Needed when requests made by workers must be seen too. Where the query for it fails, the plain
// filter of ICoreWebView2 is what remains, and it does not cover those workers.
struct ICoreWebView2_22 : public ICoreWebView2_16 {
    // The filter of AddWebResourceRequestedFilter, also for requests of shared and service workers.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) = 0;
};

// ---- The controller: the browser's place in a window ------------------------------------------------------------

struct ICoreWebView2Controller : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;
    // Hiding the parent window does not set this for the host. Passing FALSE when the window is
    // hidden or minimised lets the browser stop drawing, and TRUE is needed before the page shows
    // again.
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // The rectangle is in the client coordinates of the parent window. The browser does not follow
    // the parent's size, so call this whenever the window is resized; with an empty rectangle
    // nothing is visible. For a client area of 800 by 600 pass {0, 0, 800, 600}.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    // Call when the parent window moves. The bounds stay the same then, because they are relative
    // to the parent, but the browser needs the new screen position to place things like drop-down
    // lists.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Ends the browser of this controller; later calls on it and its ICoreWebView2 fail.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Adds a reference that the caller releases. Keep the controller as well: the browser object
    // does not replace it for bounds, visibility or Close.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

struct ICoreWebView2Controller2 : public ICoreWebView2Controller {
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* backgroundColor) = 0;
    // The colour shows before a page has drawn and where it sets no background. Alpha must be 0
    // for transparent or 255 for opaque; values between are rejected.
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR backgroundColor) = 0;
};

struct ICoreWebView2Controller4 : public ICoreWebView2Controller2 {
    virtual HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) = 0;
    // FALSE stops files and other content dragged in from outside from being dropped on the page,
    // where a dropped file could otherwise be opened in place of the current page.
    virtual HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) = 0;
};

// ---- The environment: one browser process and its user-data folder ----------------------------------------------

struct ICoreWebView2EnvironmentOptions : public IUnknown {
    // No function here creates an options object, so the host implements this interface and the
    // loader calls the getters. A getter therefore has to return a fresh CoTaskMemAlloc copy,
    // since the loader frees it; handing out a pointer to the host's own buffer would corrupt the
    // heap.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    // Command-line switches for the browser process, separated by spaces. They take part in
    // starting that process, so changing them later does not affect one already running.
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    // Compared with the runtime when the environment is created; a runtime that is too old for it
    // makes the creation fail.
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// Derives from IUnknown and not from ICoreWebView2EnvironmentOptions, so a cast between the two
// would call the wrong methods. One options object implements both, returns each from
// QueryInterface and shares a single reference count between them.
struct ICoreWebView2EnvironmentOptions2 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* value) = 0;
    // TRUE keeps other processes from creating an environment on the same user-data folder, so a
    // second instance of the program using that folder fails to start its browser.
    virtual HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) = 0;
};

struct ICoreWebView2Environment : public IUnknown {
    // Returns at once and reports through the handler. parentWindow has to exist until then, and
    // the calling thread must go on pumping messages or the handler never runs.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // content may be null; headers are "Name: value" lines separated by CRLF.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                                LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;
};

struct ICoreWebView2Environment5 : public ICoreWebView2Environment {
    // Register before closing the controller, or the exit can be missed. The event comes after the
    // browser process has ended, so it is the point at which the user-data folder can be deleted
    // or reused; right after Close its files may still be in use.
    virtual HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* eventHandler,
                                                               EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) = 0;
};

struct ICoreWebView2Environment6 : public ICoreWebView2Environment5 {
    // The object belongs to the caller, who releases it. It comes from the environment and not
    // from the browser that prints, so query for ICoreWebView2Environment6 before offering a
    // choice of printer.
    virtual HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** printSettings) = 0;
};

// ---- The loader --------------------------------------------------------------------------------------------------

// Creates an environment asynchronously: the handler runs later on the calling thread, which must be a
// single-threaded apartment that pumps messages. A null or empty browserExecutableFolder means the installed
// runtime. The variables WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, WEBVIEW2_USER_DATA_FOLDER and
// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS of the process, when set, take precedence over the arguments.
STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                                                ICoreWebView2EnvironmentOptions* environmentOptions,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

// The version of the runtime in browserExecutableFolder, or of the installed runtime when it is null or empty; the
// caller frees *versionInfo with CoTaskMemFree. Fails, with *versionInfo null, when no such runtime exists.
STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo);
