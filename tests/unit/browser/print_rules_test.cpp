// Printing's pure rules (printer order and names, the dialog template, the printResult texts) and the dialog
// procedure's answers that need no printer.
#include "browser/print_rules.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "browser/printer_dialog.h"
#include "tests/unit/support/test_text.h"

namespace {

TEST(IsSamePrinterName, IgnoresLetterCaseButNotLength) {
    struct Case {
        std::wstring a, b;
        bool same;
    };
    const Case cases[] = {
        {L"Office", L"Office", true},
        {L"Office", L"OFFICE", true},
        {L"oFFICE", L"Office", true},
        {L"Office", L"Office ", false},
        {L"Office", L"Offic", false},
        {L"Office 2", L"Office 3", false},
        {L"", L"", true},
        {L"", L"Office", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSamePrinterName(c.a, c.b), c.same) << Narrow(c.a) << " / " << Narrow(c.b);
}

std::vector<std::wstring> Names(const std::vector<PrinterEntry>& printers) {
    std::vector<std::wstring> names;
    for (const PrinterEntry& p : printers) names.push_back(p.name);
    return names;
}

TEST(SortPrinters, DefaultFirstThenByCodeValues) {
    std::vector<PrinterEntry> printers = {{L"adobe", false}, {L"Zebra", false}, {L"Office", true}};
    SortPrinters(printers);
    EXPECT_EQ(Names(printers), (std::vector<std::wstring>{L"Office", L"Zebra", L"adobe"}));

    std::vector<PrinterEntry> noDefault = {{L"b", false}, {L"Office 2", false}, {L"", false}, {L"Office", false},
                                           {L"B", false}};
    SortPrinters(noDefault);
    EXPECT_EQ(Names(noDefault), (std::vector<std::wstring>{L"", L"B", L"Office", L"Office 2", L"b"}))
        << "case-sensitive, a prefix first, an empty name before all";
}

TEST(PadToMultiple, AppendsZerosUpToTheMultipleAndCountsIt) {
    struct Case {
        std::size_t length, n, paddedLength, result;
    };
    const Case cases[] = {{0, 4, 0, 0}, {1, 4, 4, 1}, {4, 4, 4, 1}, {5, 4, 8, 2}, {7, 2, 8, 4}, {3, 1, 3, 3}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer(c.length, 0xAB);
        EXPECT_EQ(PadToMultiple(buffer, c.n), c.result) << c.length << " by " << c.n;
        ASSERT_EQ(buffer.size(), c.paddedLength);
        for (std::size_t i = c.length; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0);
        for (std::size_t i = 0; i < c.length; ++i) EXPECT_EQ(buffer[i], 0xAB);
    }
}

// Reads the template back as the dialog manager does.
class TemplateReader {
public:
    explicit TemplateReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::uint16_t Word() {
        const std::uint16_t value = static_cast<std::uint16_t>(bytes_.at(at_) | (bytes_.at(at_ + 1) << 8));
        at_ += 2;
        return value;
    }
    std::uint32_t Dword() {
        const std::uint32_t low = Word();
        return low | (static_cast<std::uint32_t>(Word()) << 16);
    }
    std::wstring Text() {
        std::wstring text;
        for (std::uint16_t unit = Word(); unit != 0; unit = Word()) text += static_cast<wchar_t>(unit);
        return text;
    }
    void AlignTo4() {
        while (at_ % 4 != 0) EXPECT_EQ(bytes_.at(at_++), 0) << "padding is zero bytes";
    }
    std::size_t At() const { return at_; }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
};

TEST(PrinterDialogTemplate, HeaderAndFiveAlignedItemsInOrder) {
    const std::vector<std::uint8_t> bytes = BuildPrinterDialogTemplate();
    TemplateReader reader(bytes);
    EXPECT_EQ(reader.Dword(), 0x80C808C0u);
    EXPECT_EQ(reader.Dword(), 0u);
    EXPECT_EQ(reader.Word(), 5);
    EXPECT_EQ((std::vector<std::uint16_t>{reader.Word(), reader.Word(), reader.Word(), reader.Word()}),
              (std::vector<std::uint16_t>{0, 0, 280, 210}));
    EXPECT_EQ(reader.Word(), 0) << "no menu";
    EXPECT_EQ(reader.Word(), 0) << "the predefined dialog class";
    EXPECT_EQ(reader.Text(), L"Select Printer");
    EXPECT_EQ(reader.Word(), 10);
    EXPECT_EQ(reader.Text(), L"Segoe UI");

    struct Item {
        std::uint16_t id, atom;
        std::uint32_t style;
        std::uint16_t x, y, cx, cy;
        std::wstring text;
    };
    const Item expected[] = {
        {1004, 0x0082, 0x50000000u, 12, 10, 256, 16, L"Select a physical printer:"},
        {1001, 0x0083, 0x50210051u, 12, 30, 256, 135, L""},
        {1005, 0x0082, 0x40000001u, 12, 60, 256, 40, L"No physical printers found.\nPlease connect a printer."},
        {1002, 0x0080, 0x5001000Bu, 124, 174, 70, 24, L"Print"},
        {1003, 0x0080, 0x5001000Bu, 198, 174, 70, 24, L"Cancel"},
    };
    for (const Item& item : expected) {
        reader.AlignTo4();
        EXPECT_EQ(reader.At() % 4, 0u);
        EXPECT_EQ(reader.Dword(), item.style) << item.id;
        EXPECT_EQ(reader.Dword(), 0u) << item.id;
        EXPECT_EQ((std::vector<std::uint16_t>{reader.Word(), reader.Word(), reader.Word(), reader.Word()}),
                  (std::vector<std::uint16_t>{item.x, item.y, item.cx, item.cy}))
            << item.id;
        EXPECT_EQ(reader.Word(), item.id);
        EXPECT_EQ(reader.Word(), 0xFFFF) << item.id;
        EXPECT_EQ(reader.Word(), item.atom) << item.id;
        EXPECT_EQ(reader.Text(), item.text) << item.id;
        EXPECT_EQ(reader.Word(), 0) << "no creation data for " << item.id;
    }
    EXPECT_EQ(reader.At(), bytes.size()) << "nothing after the last item";
}

TEST(PrintCompletionMessage, AFailureCodeFirstThenTheStatus) {
    struct Case {
        std::uint32_t errorCode;
        int status;
        const wchar_t* message;
    };
    const Case cases[] = {
        {0, 0, L"{\"type\":\"printResult\",\"status\":\"success\",\"message\":\"Print job sent successfully.\"}"},
        {0, 1, L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"The selected printer is unavailable.\"}"},
        {0, 2, L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"Print failed with unknown error.\"}"},
        {0, 7, L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"Print failed with unknown error.\"}"},
        // S_FALSE is no failure
        {1, 0, L"{\"type\":\"printResult\",\"status\":\"success\",\"message\":\"Print job sent successfully.\"}"},
        {0x80004005u, 0,
         L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"Print failed. Please check your printer.\"}"},
        {0x80070005u, 1,
         L"{\"type\":\"printResult\",\"status\":\"error\",\"message\":\"Print failed. Please check your printer.\"}"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(PrintCompletionMessage(static_cast<std::int32_t>(c.errorCode), c.status), c.message)
            << std::hex << c.errorCode << " status " << c.status;
    }
}

TEST(PrinterDialogProc, BeforeItsStateExistsItPaintsBlackAndHandlesNothing) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HDC dc = GetDC(window);
    const auto black = reinterpret_cast<INT_PTR>(GetStockObject(BLACK_BRUSH));
    for (const UINT message : {WM_CTLCOLORDLG, WM_CTLCOLORSTATIC, WM_CTLCOLORLISTBOX}) {
        EXPECT_EQ(PrinterDialogProc(window, message, reinterpret_cast<WPARAM>(dc), 0), black) << message;
    }
    DRAWITEMSTRUCT draw{};
    draw.CtlID = kPrinterListId;
    EXPECT_EQ(PrinterDialogProc(window, WM_DRAWITEM, kPrinterListId, reinterpret_cast<LPARAM>(&draw)), FALSE);
    EXPECT_EQ(PrinterDialogProc(window, WM_DESTROY, 0, 0), FALSE);
    EXPECT_EQ(PrinterDialogProc(window, WM_COMMAND, IDOK, 0), FALSE) << "Enter does nothing";

    MEASUREITEMSTRUCT measure{};
    measure.CtlID = kPrinterListId;
    EXPECT_EQ(PrinterDialogProc(window, WM_MEASUREITEM, kPrinterListId, reinterpret_cast<LPARAM>(&measure)), TRUE);
    EXPECT_EQ(measure.itemHeight, 44u);
    MEASUREITEMSTRUCT other{};
    other.CtlID = kPrintButtonId;
    other.itemHeight = 5;
    EXPECT_EQ(PrinterDialogProc(window, WM_MEASUREITEM, kPrintButtonId, reinterpret_cast<LPARAM>(&other)), FALSE);
    EXPECT_EQ(other.itemHeight, 5u);
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

}  // namespace
