#pragma once
// The unit tests link this record in place of the real fatal-error report, which would end the test process: a
// report raised on a worker thread is recorded and ends that thread only.

#include <windows.h>

#include <string>
#include <vector>

namespace host_test {

struct RecordedReport {
    std::wstring caption;
    std::wstring englishText;
    std::wstring arabicText;
    std::string code;
    DWORD threadId = 0;
    ULONGLONG tick = 0;
};

std::vector<RecordedReport> RecordedReports();
// Waits up to timeoutMs for at least count reports.
bool WaitForReports(size_t count, DWORD timeoutMs);

}  // namespace host_test
