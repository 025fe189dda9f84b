#include "updater/updater_script.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/system_integration.h"
#include "app/text_utils.h"
#include "tests/unit/support/test_text.h"

namespace fs = std::filesystem;

namespace {

bool IsPowerShellQuote(wchar_t c) { return c == L'\'' || (c >= L'\u2018' && c <= L'\u201B'); }

// Reads the single-quoted literal assigned to $name ("$name = '...'") the way PowerShell's tokenizer does: any of the
// five single quotation marks opens and closes it, and two of them in a row stand for the first one. Empty when the
// assignment is missing or the literal never closes.
std::optional<std::wstring> ReadSingleQuotedAssignment(const std::wstring& script, const std::wstring& name) {
    const std::wstring head = L"\r\n$" + name + L" = ";
    std::size_t i = script.find(head);
    if (i == std::wstring::npos) return std::nullopt;
    i += head.size();
    if (i >= script.size() || !IsPowerShellQuote(script[i])) return std::nullopt;
    std::wstring value;
    for (++i; i < script.size(); ++i) {
        if (!IsPowerShellQuote(script[i])) {
            value += script[i];
        } else if (i + 1 < script.size() && IsPowerShellQuote(script[i + 1])) {
            value += script[i++];
        } else {
            return value;
        }
    }
    return std::nullopt;
}

std::wstring DecodeScriptFile(const std::string& bytes) {
    std::wstring text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
}

UpdateTexts TextsWithQuotes() {
    UpdateTexts texts = MakeDefaultUpdateTexts();
    texts.inProgressTitleEn = L"Student\u2019s update 'now' \u2018a\u2019 \u201Ab\u201B";
    texts.failedMessageAr = L"\u0641\u0634\u0644 '' \u2019\u2019 {{TARGET_EXE}}";
    return texts;
}

}  // namespace

TEST(QuoteForPowerShell, DoublesEverySingleQuotationMarkOnly) {
    EXPECT_EQ(QuoteForPowerShell(L""), L"");
    EXPECT_EQ(QuoteForPowerShell(L"plain \"double\" $var `tick`\r\nline"), L"plain \"double\" $var `tick`\r\nline");
    EXPECT_EQ(QuoteForPowerShell(L"O'Brien"), L"O''Brien");
    EXPECT_EQ(QuoteForPowerShell(L"\u2018\u2019\u201A\u201B"), L"\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B");
    EXPECT_EQ(QuoteForPowerShell(L"''"), L"''''");
    EXPECT_EQ(QuoteForPowerShell(L"\u201C\u201D\u2032"), L"\u201C\u201D\u2032");  // double quotes and prime stay
}

TEST(IsHttpsUrlWithHost, Table) {
    struct Case {
        const wchar_t* url;
        bool expected;
    };
    const Case cases[] = {
        {L"https://files.kembra-net.test/desktop/kembra/KembraPlayer_Setup.exe", true},
        {L"HTTPS://files.kembra-net.test/x.exe", true},
        {L"https://files.kembra-net.test:8443/x.exe?a=1", true},
        {L"https://h", true},
        {L"https://", false},
        {L"https:/", false},
        {L"http://files.kembra-net.test/x.exe", false},
        {L"ftp://files.kembra-net.test/x.exe", false},
        {L"https://user@files.kembra-net.test/x.exe", false},
        {L"https://files.kembra-net.test:0/x.exe", false},
        {L"https://files.kembra-net.test:65536/x.exe", false},
        {L"https://Files.Kembra-Net.test/x.exe", true},  // the host is compared lower-cased
        {L"https://files_host.test/x.exe", false},
        {L" https://files.kembra-net.test/", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.url));
        EXPECT_EQ(IsHttpsUrlWithHost(c.url), c.expected);
    }
}

TEST(EncodeUrlForCommandLine, OnlyWhatCouldSplitOrEndAnArgument) {
    EXPECT_EQ(EncodeUrlForCommandLine(L"https://f.test/a/b.exe?x=1&y=%20#z"), L"https://f.test/a/b.exe?x=1&y=%20#z");
    EXPECT_EQ(EncodeUrlForCommandLine(L"https://f.test/my setup.exe"), L"https://f.test/my%20setup.exe");
    EXPECT_EQ(EncodeUrlForCommandLine(L"https://f.test/a\" -o C:\\x \"b"), L"https://f.test/a%22%20-o%20C:\\x%20%22b");
    EXPECT_EQ(EncodeUrlForCommandLine(L"https://f.test/\t\r\n\x7f"), L"https://f.test/%09%0D%0A%7F");
    EXPECT_EQ(EncodeUrlForCommandLine(L"https://f.test/\u0645'\u2019`$"), L"https://f.test/\u0645'\u2019`$");
    EXPECT_EQ(EncodeUrlForCommandLine(L""), L"");
}

TEST(AddCacheBuster, Table) {
    struct Case {
        const wchar_t* url;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"", L""},
        {L"https://f.test/setup.exe", L"https://f.test/setup.exe?_t=1700000000"},
        {L"https://f.test/setup.exe?v=2", L"https://f.test/setup.exe?v=2&_t=1700000000"},
        {L"https://f.test/setup.exe#part", L"https://f.test/setup.exe?_t=1700000000#part"},
        {L"https://f.test/setup.exe?v=2#part", L"https://f.test/setup.exe?v=2&_t=1700000000#part"},
        {L"https://f.test/setup.exe#part?x=1", L"https://f.test/setup.exe?_t=1700000000#part?x=1"},
        {L"https://f.test/a#b#c", L"https://f.test/a?_t=1700000000#b#c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.url));
        EXPECT_EQ(AddCacheBusterAt(c.url, 1700000000), c.expected);
    }
}

TEST(AddCacheBuster, UsesTheCurrentTimeInSeconds) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const std::wstring result = AddCacheBuster(L"https://f.test/x.exe");
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    const std::wstring prefix = L"https://f.test/x.exe?_t=";
    ASSERT_EQ(result.rfind(prefix, 0), 0u) << Narrow(result);
    const long long t = std::stoll(result.substr(prefix.size()));
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
}

TEST(UpdaterScriptFileName, OnePerProcessId) {
    EXPECT_EQ(UpdaterScriptFileName(4242), L"kembra_updater_4242.ps1");
    EXPECT_NE(UpdaterScriptFileName(4242), UpdaterScriptFileName(4243));
}

TEST(SystemPowerShellPath, BelowTheSystemFolder) {
    EXPECT_EQ(SystemPowerShellPath(L"C:\\Windows\\system32"),
              L"C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe");
    EXPECT_EQ(SystemPowerShellPath(L"D:\\"), L"D:\\WindowsPowerShell\\v1.0\\powershell.exe");
}

TEST(BuildUpdaterCommandLine, ExactTextWithTheProgramQuoted) {
    EXPECT_EQ(BuildUpdaterCommandLine(L"C:\\Win dows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe",
                                      L"C:\\users\\me\\Temp\\kembra_updater_7.ps1"),
              L"\"C:\\Win dows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe\" -ExecutionPolicy Bypass -NoProfile "
              L"-WindowStyle Hidden -File \"C:\\users\\me\\Temp\\kembra_updater_7.ps1\"");
}

extern const unsigned char kUpdaterScriptTemplate[];
extern const std::size_t kUpdaterScriptTemplateSize;

TEST(UpdaterScriptTemplate, IsTheSourceFileByteForByte) {
    const std::string source = ReadWholeFile(ORVEL_UPDATER_SCRIPT_FILE);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kUpdaterScriptTemplate), kUpdaterScriptTemplateSize), source);
    EXPECT_EQ(kUpdaterScriptTemplate[kUpdaterScriptTemplateSize], 0);
}

TEST(BuildUpdaterScript, ValuesReadBackExactlyFromTheScript) {
    const std::wstring exe = L"C:\\Users\\O'Brien\u2019s \u0645\u062C\u0644\u062F\\orvel-quint.exe";
    const std::wstring url = L"https://files.kembra-net.test/x.exe?_t=1";
    const UpdateTexts texts = TextsWithQuotes();
    const std::wstring script = BuildUpdaterScript(31337, exe, url, texts);

    EXPECT_EQ(script.rfind(L"# Kembra auto-updater\r\n$PidToWait = 31337\r\n$TargetExe = '", 0), 0u);
    EXPECT_EQ(ReadSingleQuotedAssignment(script, L"TargetExe"), exe);
    EXPECT_EQ(ReadSingleQuotedAssignment(script, L"DownloadUrl"), url);
    EXPECT_EQ(ReadSingleQuotedAssignment(script, L"TitleText"),
              texts.inProgressTitleEn + L" / " + texts.inProgressTitleAr);
    EXPECT_EQ(ReadSingleQuotedAssignment(script, L"DownloadingText"),
              texts.downloadingStatusEn + L"\n" + texts.downloadingStatusAr);
    EXPECT_EQ(ReadSingleQuotedAssignment(script, L"RetryingText"),
              texts.retryingStatusEn + L"\n" + texts.retryingStatusAr);
    EXPECT_EQ(ReadSingleQuotedAssignment(script, L"InstallingText"),
              texts.installingStatusEn + L"\n" + texts.installingStatusAr);
    // A text that looks like a placeholder stays text.
    EXPECT_EQ(ReadSingleQuotedAssignment(script, L"FailedText"), texts.failedMessageEn + L"\n" + texts.failedMessageAr);
    EXPECT_EQ(script.find(L"{{"), script.find(L"{{TARGET_EXE}}"));
}

TEST(BuildUpdaterScript, LinesEndWithCrLfAndOnlyTheTextsHoldBareLineFeeds) {
    const std::wstring script = BuildUpdaterScript(1, L"C:\\a.exe", L"https://f.test/x", MakeDefaultUpdateTexts());
    std::size_t bareLineFeeds = 0;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == L'\r') {
            EXPECT_EQ(script[i + 1], L'\n') << "CR without LF at " << i;
        }
        if (script[i] == L'\n' && (i == 0 || script[i - 1] != L'\r')) ++bareLineFeeds;
    }
    EXPECT_EQ(bareLineFeeds, 4u);  // one inside each of the four status texts
    EXPECT_EQ(script.substr(script.size() - 2), L"\r\n");
    EXPECT_GT(std::count(script.begin(), script.end(), L'\n'), 200);
}

TEST(EncodeUpdaterScriptFile, ByteOrderMarkThenUtf16LittleEndian) {
    EXPECT_EQ(EncodeUpdaterScriptFile(L"a\r\n\u0645\u2019"), std::string("\xFF\xFE" "a\0\r\0\n\0\x45\x06\x19\x20", 12));
    EXPECT_EQ(EncodeUpdaterScriptFile(L""), "\xFF\xFE");
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH + 1] = L"";
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    return length && length <= MAX_PATH ? folder : L"";
}

// The real hand-over. The recording powershell.exe that the build puts beside this test executable takes the place
// of the system's own for the test, and a second copy waits in the current folder: both places a search would look
// in before the system folder, so a record from either is a decoy started.
class UpdaterLaunch : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("orvel_launch_" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        log = folder / "recorded.jsonl";
        SetEnvironmentVariableW(L"ORVEL_RECORDING_LOG", log.wstring().c_str());
        scriptPath = fs::temp_directory_path() / UpdaterScriptFileName(GetCurrentProcessId());
        fs::remove(scriptPath);

        decoyBeside = fs::path(GetExecutablePath()).parent_path() / "powershell.exe";
        ASSERT_TRUE(fs::exists(decoyBeside));
        systemPowerShell = SystemPowerShellPath(SystemFolder());
        originalSystemPowerShell = ReadWholeFile(systemPowerShell.string());
        fs::copy_file(decoyBeside, systemPowerShell, fs::copy_options::overwrite_existing);
        decoyCurrent = folder / "current" / "powershell.exe";
        fs::create_directories(decoyCurrent.parent_path());
        fs::copy_file(decoyBeside, decoyCurrent);
        previousFolder = fs::current_path();
        fs::current_path(decoyCurrent.parent_path());
    }
    void TearDown() override {
        fs::current_path(previousFolder);
        // Wine's own stub back as it was.
        if (!originalSystemPowerShell.empty())
            std::ofstream(systemPowerShell, std::ios::binary | std::ios::trunc) << originalSystemPowerShell;
        SetEnvironmentVariableW(L"ORVEL_RECORDING_LOG", nullptr);
        fs::remove(scriptPath);
        fs::remove_all(folder);
    }
    // The records once the first one is complete.
    std::vector<nlohmann::json> WaitForRecords() const {
        std::vector<nlohmann::json> records;
        for (int i = 0; i < 200 && records.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::string text = ReadWholeFile(log.string());
            if (text.empty() || text.back() != '\n') continue;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
        }
        return records;
    }

    fs::path folder;
    fs::path log;
    fs::path scriptPath;
    fs::path decoyBeside;
    fs::path decoyCurrent;
    fs::path systemPowerShell;
    std::string originalSystemPowerShell;
    fs::path previousFolder;
};

TEST_F(UpdaterLaunch, WritesTheScriptAndStartsPowerShellHidden) {
    std::ofstream(scriptPath, std::ios::binary) << std::string(100000, 'x');  // a stale file of an earlier run
    ASSERT_TRUE(WriteAndStartUpdaterScript(L"https://files.kembra-net.test/desktop/new.exe#f"));

    const std::string bytes = ReadWholeFile(scriptPath.string());
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(bytes.find("xx"), std::string::npos) << "the stale file was not replaced";
    const std::wstring script = DecodeScriptFile(bytes);
    EXPECT_EQ(script.rfind(L"# Kembra auto-updater\r\n$PidToWait = " + std::to_wstring(GetCurrentProcessId()) + L"\r\n",
                           0), 0u);
    EXPECT_EQ(ReadSingleQuotedAssignment(script, L"TargetExe"), GetExecutablePath());
    const std::optional<std::wstring> url = ReadSingleQuotedAssignment(script, L"DownloadUrl");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind(L"https://files.kembra-net.test/desktop/new.exe?_t=", 0), 0u) << Narrow(*url);
    EXPECT_EQ(url->substr(url->size() - 2), L"#f");

    const std::vector<nlohmann::json> records = WaitForRecords();
    ASSERT_EQ(records.size(), 1u) << "the recording powershell.exe was not started once";
    const nlohmann::json& record = records[0];
    // The system's own: not the decoy beside the program, not the one in the current folder.
    EXPECT_EQ(ToLower(Utf8ToWide(record["program"].get<std::string>())), ToLower(systemPowerShell.wstring()));
    EXPECT_EQ(Utf8ToWide(record["command_line"].get<std::string>()),
              BuildUpdaterCommandLine(systemPowerShell.wstring(), scriptPath.wstring()));
    EXPECT_TRUE(record["startup_flags"].get<unsigned>() & STARTF_USESHOWWINDOW);
    EXPECT_EQ(record["show_window"], SW_HIDE);
    ASSERT_TRUE(record["script_copy"].is_string());
    EXPECT_EQ(ReadWholeFile(record["script_copy"].get<std::string>()), bytes);
}

TEST_F(UpdaterLaunch, AnAddressThatIsNotHttpsIsRefusedBeforeAnythingIsWritten) {
    for (const wchar_t* url : {L"http://files.kembra-net.test/new.exe", L"https://user@files.kembra-net.test/x",
                               L"file:///C:/x.exe", L""}) {
        SCOPED_TRACE(Narrow(url));
        EXPECT_FALSE(WriteAndStartUpdaterScript(url));
        EXPECT_FALSE(fs::exists(scriptPath));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(log));
}
