#pragma once
// Pure rules of printing: the printer list's order, printer-name comparison, the in-memory dialog template and the
// printResult messages the page receives. No window, no spooler: inputs are arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PrinterEntry {
    std::wstring name;  // as the spooler reports it; empty when it gives none
    bool isDefault = false;
};

// Control ids of the printer dialog.
inline constexpr int kPrinterListId = 1001;
inline constexpr int kPrintButtonId = 1002;
inline constexpr int kCancelButtonId = 1003;
inline constexpr int kPrinterLabelId = 1004;
inline constexpr int kNoPrinterTextId = 1005;

// The printResult messages, exactly as the page receives them.
namespace PrintResult {
inline constexpr wchar_t kCancelled[] = L"{\"type\":\"printResult\",\"status\":\"cancelled\"}";
inline constexpr wchar_t kNoEnvironment[] =
    L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"Failed to create print environment\"}";
inline constexpr wchar_t kNoSettings[] =
    L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"Failed to create print settings\"}";
inline constexpr wchar_t kNoPrinterName[] =
    L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"Failed to set printer name\"}";
inline constexpr wchar_t kNoPrintApi[] =
    L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"Print API not available\"}";
inline constexpr wchar_t kFailed[] =
    L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"Print failed. Please check your printer.\"}";
inline constexpr wchar_t kUnavailable[] =
    L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"The selected printer is unavailable.\"}";
inline constexpr wchar_t kSucceeded[] =
    L"{\"type\":\"printResult\",\"status\":\"success\",\"message\":\"Print job sent successfully.\"}";
inline constexpr wchar_t kUnknownError[] =
    L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"Print failed with unknown error.\"}";
}  // namespace PrintResult

// The message for a completed print request: a failure code first, then the status (0 succeeded, 1 printer
// unavailable, anything else an unknown error).
const wchar_t* PrintCompletionMessage(std::int32_t errorCode, int printStatus);

// Same length, and equal after towlower of every unit; two empty names are equal.
bool IsSamePrinterName(const std::wstring& a, const std::wstring& b);
// The default printer first, then by name on the UTF-16 code values (case-sensitive, a prefix first).
void SortPrinters(std::vector<PrinterEntry>& printers);

// Appends zero bytes until the length is a multiple of n (above 0); returns length / n.
std::size_t PadToMultiple(std::vector<std::uint8_t>& buffer, std::size_t n);
// The printer dialog in the DLGTEMPLATE format: header, then the label, list, no-printer text, Print and Cancel.
std::vector<std::uint8_t> BuildPrinterDialogTemplate();
