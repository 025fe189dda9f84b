// Environment and controller creation: asynchronous through the creating thread's queue, and every stage's failure
// as a scenario scripts it.

#include <thread>

#include "standin_fixture.h"

namespace standin_test {
namespace {

using Creation = StandInTest;

// Checks both creation stages the same way: the count is still zero when the call returns, and it
// rises to one only after this thread has pumped its queue. The handler writes to locals by
// reference, so each stage is pumped to its end before those locals go out of scope.
TEST_F(Creation, CompletesLaterOnTheCallingThreadThroughItsQueue) {
    DWORD handlerThread = 0;
    int calls = 0;
    ComPtr<ICoreWebView2Environment> environment;
    auto handler = webview2::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT result, ICoreWebView2Environment* created) {
            ++calls;
            handlerThread = GetCurrentThreadId();
            EXPECT_EQ(result, S_OK);
            environment = ComPtr<ICoreWebView2Environment>::Share(created);
            return S_OK;
        });
    ASSERT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, userDataFolder_.c_str(), nullptr, handler.Get()), S_OK);
    EXPECT_EQ(calls, 0) << "completed inside the call";

    // A wait that dispatches only sent messages does not complete it: it arrives as a posted message.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD index = 0;
    // Nothing signals the event, so the wait runs out its 200 ms and gives a completion that came
    // too early the time to show itself in the count.
    CoWaitForMultipleHandles(COWAIT_DISPATCH_CALLS, 200, 1, &never, &index);
    CloseHandle(never);
    EXPECT_EQ(calls, 0);
    MSG message;
    // PM_NOREMOVE leaves the message in the queue. Taking it out here could lose the completion
    // that the pump below still has to dispatch.
    EXPECT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));

    ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handlerThread, GetCurrentThreadId());
    EXPECT_TRUE(environment);

    int controllerCalls = 0;
    auto controllerHandler = webview2::Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT result, ICoreWebView2Controller* controller) {
            ++controllerCalls;
            EXPECT_EQ(result, S_OK);
            EXPECT_NE(controller, nullptr);
            // The controller is not kept beyond the handler, so this is the one place where it can
            // be closed.
            if (controller) controller->Close();
            return S_OK;
        });
    ASSERT_EQ(environment->CreateCoreWebView2Controller(parent_, controllerHandler.Get()), S_OK);
    EXPECT_EQ(controllerCalls, 0);
    ASSERT_TRUE(PumpUntil([&] { return controllerCalls > 0; }));
    // The first completion has already ended PumpUntil. Pumping on for another 100 ms lets a
    // second one arrive, so that a count of one means exactly once.
    PumpFor(100);
    EXPECT_EQ(controllerCalls, 1);
}

// With completeInsideCall the handlers nest: the environment call runs its handler, which asks for
// the controller, whose handler runs before that inner call returns. The test does not pump, so
// the flags checked at the end were set while the outer call was still on the stack.
TEST_F(Creation, ScenarioCanCompleteInsideTheCalls) {
    UseScenario(R"({"completeInsideCall": true})");
    bool controllerDone = false;
    bool environmentDone = false;
    ComPtr<ICoreWebView2Controller> controller;
    // Built ahead of the environment handler, which captures it by reference and passes it on from
    // inside the outer call.
    auto controllerHandler = webview2::Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT result, ICoreWebView2Controller* created) {
            controllerDone = SUCCEEDED(result) && created;
            controller = ComPtr<ICoreWebView2Controller>::Share(created);
            return S_OK;
        });
    auto handler = webview2::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT result, ICoreWebView2Environment* created) {
            environmentDone = SUCCEEDED(result) && created;
            if (created) {
                EXPECT_EQ(created->CreateCoreWebView2Controller(parent_, controllerHandler.Get()), S_OK);
            }
            return S_OK;
        });
    ASSERT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, userDataFolder_.c_str(), nullptr, handler.Get()), S_OK);
    EXPECT_TRUE(environmentDone);
    EXPECT_TRUE(controllerDone);
    ASSERT_TRUE(controller);
    controller->Close();
}

// Needs a thread of its own, because SetUp has already put the test's thread into a
// single-threaded apartment, and COM does not change the kind of an apartment that is in use.
TEST_F(Creation, NeedsASingleThreadedApartment) {
    HRESULT withoutCom = S_OK;
    HRESULT inMta = S_OK;
    // The first creation comes before CoInitializeEx and the second after the thread has entered
    // the multithreaded apartment. Joining before the checks makes sure both results have been
    // written when they are read.
    std::thread([&] {
        auto handler = webview2::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
        withoutCom = CreateCoreWebView2EnvironmentWithOptions(nullptr, L"unused", nullptr, handler.Get());
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        inMta = CreateCoreWebView2EnvironmentWithOptions(nullptr, L"unused", nullptr, handler.Get());
        CoUninitialize();
    }).join();
    EXPECT_EQ(withoutCom, CO_E_NOTINITIALIZED);
    EXPECT_EQ(inMta, RPC_E_CHANGED_MODE);
}

// Where the creation sequence stopped, and with what.
struct Outcome {
    std::string stage;  // the last stage reached
    HRESULT hr = S_OK;
    bool object = false;  // that stage handed out an object
};

class CreationStages : public StandInTest {
protected:
    // Each early return names the stage that stopped the sequence, which tells a call's own
    // failure from that of its completion. A completion that reports success but hands out null
    // stops it as well and gives S_OK with object false. E_PENDING together with a "never
    // completed" stage means that the handler did not run within the pump's time.
    Outcome Run() {
        ComPtr<ICoreWebView2Environment> environment;
        HRESULT completed = E_PENDING;
        bool ran = false;
        HRESULT hr = CreateEnvironment(environment, completed, ran);
        if (FAILED(hr)) return {"CreateCoreWebView2EnvironmentWithOptions", hr, false};
        if (!PumpUntil([&] { return ran; })) return {"environment never completed", E_PENDING, false};
        // Both halves are needed: a failed result and a null environment are separate cases, and
        // the second would otherwise be dereferenced below.
        if (FAILED(completed) || !environment) return {"CreateCoreWebView2EnvironmentCompleted", completed, false};

        bool controllerRan = false;
        HRESULT controllerResult = E_PENDING;
        ComPtr<ICoreWebView2Controller> controller;
        auto handler = webview2::Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [&](HRESULT result, ICoreWebView2Controller* created) {
                controllerRan = true;
                controllerResult = result;
                controller = ComPtr<ICoreWebView2Controller>::Share(created);
                return S_OK;
            });
        hr = environment->CreateCoreWebView2Controller(parent_, handler.Get());
        if (FAILED(hr)) return {"CreateCoreWebView2Controller", hr, false};
        if (!PumpUntil([&] { return controllerRan; })) return {"controller never completed", E_PENDING, false};
        if (FAILED(controllerResult) || !controller)
            return {"CreateCoreWebView2ControllerCompleted", controllerResult, false};

        ComPtr<ICoreWebView2> webview;
        // The last stage is returned without an early exit, so success, failure and a null result
        // share one stage name and differ only in hr and object.
        hr = controller->get_CoreWebView2(webview.Put());
        // Closed before returning because the tests call Run repeatedly and each run creates a
        // controller of its own. The webview pointer is only tested for null after this.
        controller->Close();
        return {"get_CoreWebView2", hr, static_cast<bool>(webview)};
    }
};

TEST_F(CreationStages, EachStageFailsAsScripted) {
    // The first row scripts nothing and shows the whole sequence succeeding, so a stop in another
    // row comes from its scenario. Failure codes are written in three forms: a hexadecimal string,
    // a negative number and an unsigned number. For example, -2147467259 is 0x80004005, which is
    // E_FAIL, and 2147942414 is 0x8007000E, which is E_OUTOFMEMORY. The nullResults rows expect
    // S_OK without an object.
    const struct {
        const char* scenario;
        Outcome expected;
    } cases[] = {
        {"{}", {"get_CoreWebView2", S_OK, true}},
        {R"({"failures": {"CreateCoreWebView2EnvironmentWithOptions": "0x80070005"}})",
         {"CreateCoreWebView2EnvironmentWithOptions", E_ACCESSDENIED, false}},
        {R"({"failures": {"CreateCoreWebView2EnvironmentCompleted": -2147467259}})",
         {"CreateCoreWebView2EnvironmentCompleted", E_FAIL, false}},
        {R"({"nullResults": ["CreateCoreWebView2EnvironmentCompleted"]})",
         {"CreateCoreWebView2EnvironmentCompleted", S_OK, false}},
        {R"({"failures": {"CreateCoreWebView2Controller": 2147942414}})",
         {"CreateCoreWebView2Controller", E_OUTOFMEMORY, false}},
        {R"({"failures": {"CreateCoreWebView2ControllerCompleted": "0x80004004"}})",
         {"CreateCoreWebView2ControllerCompleted", E_ABORT, false}},
        {R"({"nullResults": ["CreateCoreWebView2ControllerCompleted"]})",
         {"CreateCoreWebView2ControllerCompleted", S_OK, false}},
        {R"({"failures": {"get_CoreWebView2": "0x80004002"}})", {"get_CoreWebView2", E_NOINTERFACE, false}},
        {R"({"nullResults": ["get_CoreWebView2"]})", {"get_CoreWebView2", S_OK, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Every round overwrites the same scenario file, so a row's script replaces the one before
        // it and does not add to it.
        UseScenario(c.scenario);
        const Outcome outcome = Run();
        EXPECT_EQ(outcome.stage, c.expected.stage);
        EXPECT_EQ(outcome.hr, c.expected.hr);
        EXPECT_EQ(outcome.object, c.expected.object);
    }
}

TEST_F(CreationStages, ListedResultsApplyCallByCall) {
    // The first creation fails, the second succeeds: the count goes on across calls while the file is unchanged.
    UseScenario(R"({"failures": {"CreateCoreWebView2EnvironmentCompleted": ["0x80004005", 0]}})");
    // The first run takes 0x80004005 and stops at the completion, the second takes 0 and goes
    // through to the webview, and the third finds no entry left.
    EXPECT_EQ(Run().stage, "CreateCoreWebView2EnvironmentCompleted");
    EXPECT_EQ(Run().stage, "get_CoreWebView2");
    EXPECT_EQ(Run().stage, "get_CoreWebView2") << "a used-up list means success";

    // Writing the file again (with another text) starts the count afresh.
    UseScenario(R"({"failures": {"CreateCoreWebView2EnvironmentCompleted": ["0x80004005"]}} )");
    // Three completions have been counted by now, which is past the end of this one-entry list.
    // The run can fail only if counting began again at the first entry.
    EXPECT_EQ(Run().stage, "CreateCoreWebView2EnvironmentCompleted");
}

// Each mistake has to surface in the very first call, even where it concerns something Run never
// reaches, such as printing, page actions or navigations. A scenario is therefore checked as a
// whole and not at the point where an entry would be used.
TEST_F(CreationStages, AMistakenScenarioFailsTheCallAndSaysWhy) {
    const char* const scenarios[] = {
        R"({"failures": {"CreateEnvironment": "0x80004005"}})",  // not a method of the API
        R"({"absent": ["ICoreWebView2_99"]})",
        R"({"failures": {"Print": "later"}})",
        R"({"pages": [{"actions": [{"do": "dance"}]}]})",
        R"({"navigations": [{"match": "x"}]})",
        R"({"failure": {"Print": "0x80004005"}})",  // a misspelt member
        R"({"completeInsideCall": "yes"})",
        "{not json",
    };
    for (const char* scenario : scenarios) {
        SCOPED_TRACE(scenario);
        UseScenario(scenario);
        // The trace file stays the same throughout the test and keeps the events of earlier
        // rounds, so the check compares with the count before the run. Run stops at its first
        // call, hence exactly one more event.
        const size_t before = TraceOf("scenarioError").size();
        const Outcome outcome = Run();
        EXPECT_EQ(outcome.stage, "CreateCoreWebView2EnvironmentWithOptions");
        EXPECT_EQ(outcome.hr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        EXPECT_EQ(TraceOf("scenarioError").size(), before + 1);
    }
}

// Hides one interface per round and then queries all of them, so hiding one must not take away any
// other. A new entry in the table is tested in both roles without further code.
TEST_F(Creation, AbsentInterfacesAreRefusedByQueryInterface) {
    const struct {
        const char* name;
        // The interfaces belong to different objects, so each entry knows which one to ask. The
        // result is held as IUnknown whatever was requested, which works because every COM
        // interface starts with the IUnknown methods.
        std::function<HRESULT(const Browser&, ComPtr<IUnknown>&)> query;
    } interfaces[] = {
        {"ICoreWebView2Environment5",
         [](const Browser& b, ComPtr<IUnknown>& out) {
             return b.environment->QueryInterface(__uuidof(ICoreWebView2Environment5), reinterpret_cast<void**>(out.Put()));
         }},
        {"ICoreWebView2Environment6",
         [](const Browser& b, ComPtr<IUnknown>& out) {
             return b.environment->QueryInterface(__uuidof(ICoreWebView2Environment6), reinterpret_cast<void**>(out.Put()));
         }},
        {"ICoreWebView2Controller2",
         [](const Browser& b, ComPtr<IUnknown>& out) {
             return b.controller->QueryInterface(__uuidof(ICoreWebView2Controller2), reinterpret_cast<void**>(out.Put()));
         }},
        {"ICoreWebView2Controller4",
         [](const Browser& b, ComPtr<IUnknown>& out) {
             return b.controller->QueryInterface(__uuidof(ICoreWebView2Controller4), reinterpret_cast<void**>(out.Put()));
         }},
        {"ICoreWebView2_16",
         [](const Browser& b, ComPtr<IUnknown>& out) {
             return b.webview->QueryInterface(__uuidof(ICoreWebView2_16), reinterpret_cast<void**>(out.Put()));
         }},
        {"ICoreWebView2_22",
         [](const Browser& b, ComPtr<IUnknown>& out) {
             return b.webview->QueryInterface(__uuidof(ICoreWebView2_22), reinterpret_cast<void**>(out.Put()));
         }},
        {"ICoreWebView2Settings3",
         [](const Browser& b, ComPtr<IUnknown>& out) {
             // Browser does not hold the settings, so they are fetched for each query. A
             // successful QueryInterface adds its own reference, and out stays valid after this
             // local pointer is gone.
             ComPtr<ICoreWebView2Settings> settings;
             b.webview->get_Settings(settings.Put());
             return settings->QueryInterface(__uuidof(ICoreWebView2Settings3), reinterpret_cast<void**>(out.Put()));
         }},
        {"ICoreWebView2Settings7",
         [](const Browser& b, ComPtr<IUnknown>& out) {
             ComPtr<ICoreWebView2Settings> settings;
             b.webview->get_Settings(settings.Put());
             return settings->QueryInterface(__uuidof(ICoreWebView2Settings7), reinterpret_cast<void**>(out.Put()));
         }},
        {"ICoreWebView2PrintSettings2",
         [](const Browser& b, ComPtr<IUnknown>& out) {
             ComPtr<ICoreWebView2PrintSettings> settings;
             b.environment.As<ICoreWebView2Environment6>()->CreatePrintSettings(settings.Put());
             return settings->QueryInterface(__uuidof(ICoreWebView2PrintSettings2), reinterpret_cast<void**>(out.Put()));
         }},
    };
    for (const auto& absent : interfaces) {
        SCOPED_TRACE(absent.name);
        // For ICoreWebView2_16 this builds {"absent": ["ICoreWebView2_16"]}. It has to be in place
        // before OpenBrowser creates the objects that are queried.
        UseScenario(std::string(R"({"absent": [")") + absent.name + R"("]})");
        Browser browser;
        // A fatal assertion inside OpenBrowser leaves only that function. This wrapper ends the
        // test as well, before a half-filled browser is used.
        ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
        for (const auto& other : interfaces) {
            // The exception runs one way only: in the round that hides
            // ICoreWebView2PrintSettings2, Environment6 is still queried and must be there.
            if (&other != &absent && std::string(other.name) == "ICoreWebView2PrintSettings2" &&
                std::string(absent.name) == "ICoreWebView2Environment6")
                continue;  // the print settings come from Environment6
            ComPtr<IUnknown> result;
            const HRESULT hr = other.query(browser, result);
            // Comparing addresses identifies the hidden entry because both loops go by reference
            // over the same array.
            if (&other == &absent) {
                EXPECT_EQ(hr, E_NOINTERFACE) << other.name;
                EXPECT_FALSE(result) << other.name;
            } else {
                EXPECT_EQ(hr, S_OK) << other.name;
                EXPECT_TRUE(result) << other.name;
            }
        }
        browser.controller->Close();
    }
}

}  // namespace
}  // namespace standin_test
