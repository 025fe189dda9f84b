#pragma once
// Hands a printed page to the Windows print spooler, as the runtime's printing does: under Wine the spooler passes
// the job on to CUPS.

#include <windows.h>

#include <string>

namespace standin {

// Sends pdf as one RAW job to the printer. HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME) when the printer is not
// there, reports itself unable to print or refuses the job; another failure HRESULT when the job cannot be written;
// S_OK once the printer has it.
HRESULT SendToSpooler(const std::wstring& printerName, const std::string& pdf);

}  // namespace standin
