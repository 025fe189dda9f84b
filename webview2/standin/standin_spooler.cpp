#include "webview2/standin/standin_spooler.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/spooler_library.h"

namespace standin {
namespace {

constexpr DWORD kUnableToPrint = PRINTER_STATUS_OFFLINE | PRINTER_STATUS_PAUSED | PRINTER_STATUS_ERROR |
                                 PRINTER_STATUS_NOT_AVAILABLE | PRINTER_STATUS_PENDING_DELETION;

class PrinterHandle {
public:
    PrinterHandle(const SpoolerFunctions& spooler, const std::wstring& name) : spooler_(spooler) {
        if (!spooler_.openPrinter(const_cast<wchar_t*>(name.c_str()), &handle_, nullptr)) handle_ = nullptr;
    }
    ~PrinterHandle() {
        if (handle_) spooler_.closePrinter(handle_);
    }
    PrinterHandle(const PrinterHandle&) = delete;
    PrinterHandle& operator=(const PrinterHandle&) = delete;
    HANDLE Get() const { return handle_; }

private:
    const SpoolerFunctions& spooler_;
    HANDLE handle_ = nullptr;
};

HRESULT LastError() {
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

bool ReportsUnableToPrint(const SpoolerFunctions& spooler, HANDLE printer) {
    DWORD needed = 0;
    spooler.getPrinter(printer, 2, nullptr, 0, &needed);
    if (needed == 0) return false;
    std::vector<std::uint8_t> buffer(needed);
    if (!spooler.getPrinter(printer, 2, buffer.data(), needed, &needed)) return false;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    return (info->Status & kUnableToPrint) != 0 || (info->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0;
}

}  // namespace

HRESULT SendToSpooler(const std::wstring& printerName, const std::string& pdf) {
    const HRESULT unavailable = HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME);
    // A spooler that cannot be loaded has no printer to take the job.
    const SpoolerFunctions* spooler = SharedSpooler();
    if (!spooler) return unavailable;
    PrinterHandle printer(*spooler, printerName);
    if (!printer.Get() || ReportsUnableToPrint(*spooler, printer.Get())) return unavailable;

    DOC_INFO_1W document{};
    wchar_t title[] = L"WebView2 page";
    wchar_t datatype[] = L"RAW";
    document.pDocName = title;
    document.pDatatype = datatype;
    if (spooler->startDocPrinter(printer.Get(), 1, reinterpret_cast<BYTE*>(&document)) == 0) return LastError();
    bool written = spooler->startPagePrinter(printer.Get()) != FALSE;
    for (size_t at = 0; written && at < pdf.size();) {
        DWORD done = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(pdf.size() - at, 1 << 20));
        written = spooler->writePrinter(printer.Get(), const_cast<char*>(pdf.data() + at), chunk, &done) && done > 0;
        at += done;
    }
    const HRESULT writeResult = written ? S_OK : LastError();
    spooler->endPagePrinter(printer.Get());
    // Here the spooler hands the job to the printer (Wine: to its CUPS queue); a printer that refuses it, stopped or
    // not accepting jobs, cannot print now.
    if (!spooler->endDocPrinter(printer.Get()) && SUCCEEDED(writeResult)) return unavailable;
    return writeResult;
}

}  // namespace standin
