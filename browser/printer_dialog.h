#pragma once
// The printer-selection dialog: a dark, owner-drawn modal dialog from an in-memory template over the spooler's
// printers, the default one first. UI thread only.

#include <windows.h>

#include <string>
#include <vector>

#include "browser/print_rules.h"

// Owned by ShowPrinterSelectionDialog for one dialog; the dialog keeps a pointer in GWLP_USERDATA and owns the GDI
// objects from WM_INITDIALOG to WM_DESTROY.
struct PrinterDialogState {
    std::vector<PrinterEntry> printers;
    std::wstring selectedName;
    HFONT titleFont = nullptr;
    HFONT itemFont = nullptr;
    HFONT itemSelectedFont = nullptr;
    HFONT badgeFont = nullptr;
    HBRUSH dialogBrush = nullptr;
    HBRUSH listBrush = nullptr;
    // Where the dialog names its window while it exists (null: nowhere), so that its caller can end it.
    HWND* openDialog = nullptr;
};

// Every local printer and printer connection of the spooler, sorted; empty when the spooler has none.
std::vector<PrinterEntry> EnumeratePrinters();
// The chosen printer's name, or empty when the dialog ended without one (or could not be shown). While the dialog
// exists, *openDialog (when given) names it.
std::wstring ShowPrinterSelectionDialog(HWND owner, HWND* openDialog = nullptr);
INT_PTR CALLBACK PrinterDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
