#include "recorded_report.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/fatal_error_report.h"

namespace host_test {
namespace {

std::mutex reportsLock;
std::vector<RecordedReport> reports;
const DWORD mainThread = GetCurrentThreadId();

}  // namespace

std::vector<RecordedReport> RecordedReports() {
    std::lock_guard<std::mutex> lock(reportsLock);
    return reports;
}

bool WaitForReports(size_t count, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (RecordedReports().size() < count) {
        if (GetTickCount64() >= end) return false;
        Sleep(10);
    }
    return true;
}

}  // namespace host_test

void ShowDiagnosticErrorAndExit(const std::wstring& caption, const std::wstring& englishText,
                                const std::wstring& arabicText, const std::string& code) {
    using namespace host_test;
    {
        std::lock_guard<std::mutex> lock(reportsLock);
        reports.push_back({caption, englishText, arabicText, code, GetCurrentThreadId(), GetTickCount64()});
    }
    if (GetCurrentThreadId() == mainThread) {
        // No test raises a report on its own thread; ending that thread would end the test run unseen.
        std::fputs("fatal-error report raised on the test's main thread\n", stderr);
        std::abort();
    }
    ExitThread(0);
}
