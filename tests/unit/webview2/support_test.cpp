// The handler template and the environment options object of webview2/support.

#include <stdexcept>

#include "standin_fixture.h"

namespace {

TEST(Callback, ForwardsInvokeAndAnswersItsOwnInterface) {
    int calls = 0;
    HRESULT seen = S_OK;
    auto handler = webview2::Callback<ICoreWebView2PrintCompletedHandler>(
        [&](HRESULT errorCode, COREWEBVIEW2_PRINT_STATUS status) {
            ++calls;
            seen = errorCode;
            return status == COREWEBVIEW2_PRINT_STATUS_SUCCEEDED ? S_OK : E_FAIL;
        });
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->Invoke(E_ABORT, COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE), E_FAIL);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, E_ABORT);

    EXPECT_TRUE(handler.As<IUnknown>());
    EXPECT_TRUE(handler.As<ICoreWebView2PrintCompletedHandler>());
    EXPECT_FALSE(handler.As<ICoreWebView2NavigationStartingEventHandler>());
}

TEST(Callback, KeepsItsCallableAliveForEveryReferenceAndSwallowsExceptions) {
    auto counter = std::make_shared<int>(0);
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> kept;
    {
        auto handler = webview2::Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [counter](HRESULT, LPCWSTR id) -> HRESULT {
                ++*counter;
                if (!id) throw std::runtime_error("no id");
                return E_NOTIMPL;
            });
        kept = handler;
    }
    EXPECT_EQ(counter.use_count(), 2);
    EXPECT_EQ(kept->Invoke(S_OK, L"1"), E_NOTIMPL);
    EXPECT_EQ(kept->Invoke(S_OK, nullptr), S_OK) << "an exception never reaches the caller";
    EXPECT_EQ(*counter, 2);
    kept.Reset();
    EXPECT_EQ(counter.use_count(), 1) << "the last release frees the callable";
}

TEST(EnvironmentOptions, HoldTheDefaultsAndWhatIsPut) {
    auto options = webview2::CreateEnvironmentOptions();
    ASSERT_TRUE(options);
    LPWSTR text = nullptr;
    ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&text), S_OK);
    EXPECT_EQ(standin_test::TakeText(text), CORE_WEBVIEW_TARGET_PRODUCT_VERSION);
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
    EXPECT_EQ(standin_test::TakeText(text), L"");
    BOOL flag = TRUE;
    ASSERT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&flag), S_OK);
    EXPECT_FALSE(flag);

    const auto options2 = options.As<ICoreWebView2EnvironmentOptions2>();
    ASSERT_TRUE(options2);
    ASSERT_EQ(options2->get_ExclusiveUserDataFolderAccess(&flag), S_OK);
    EXPECT_FALSE(flag);
    ASSERT_EQ(options2->put_ExclusiveUserDataFolderAccess(TRUE), S_OK);
    ASSERT_EQ(options2->get_ExclusiveUserDataFolderAccess(&flag), S_OK);
    EXPECT_TRUE(flag);

    ASSERT_EQ(options->put_AdditionalBrowserArguments(L"--a --b=c"), S_OK);
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
    EXPECT_EQ(standin_test::TakeText(text), L"--a --b=c");
    EXPECT_EQ(options->get_Language(nullptr), E_POINTER);
    // Both interfaces are one object.
    EXPECT_EQ(options2.As<IUnknown>().Get(), options.As<IUnknown>().Get());
}

}  // namespace
