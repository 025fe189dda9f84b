/*
 * Checks how the update texts are put together: built-in defaults first, then en.json and ar.json
 * from each language folder laid over them key by key. Most tests write files into the fixture's
 * two folders, call Load and compare the whole result with the defaults plus the expected changes,
 * so an unintended change to another text fails as well. The last test loads the shipped files
 * instead.
 */
#include "updater/update_texts.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/system_integration.h"

namespace fs = std::filesystem;

namespace {

// Two language folders of the test's own (one standing for the executable's, one for the current folder's), removed
// afterwards. The second one's name is Arabic, as an installation folder may be.
class LanguageFolders : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test processes that run at the same time out of
        // each other's folders.
        root = fs::temp_directory_path() / ("orvel_lang_" + std::to_string(GetCurrentProcessId()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind, since a stray
        // language file would change the loaded texts.
        fs::remove_all(root);
        exeFolder = root / L"app" / L"resources" / L"lang";
        currentFolder = root / L"\u0645\u062C\u0644\u062F" / L"resources" / L"lang";
        fs::create_directories(exeFolder);
        fs::create_directories(currentFolder);
    }
    void TearDown() override { fs::remove_all(root); }

    // Binary mode keeps the bytes exactly as given, without line-end conversion. The temporary
    // stream closes at the end of the statement, so the file is complete before Load reads it.
    static void Write(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    UpdateTexts Load() const {
        // The order matters, as a later folder overrides an earlier one. Both paths end in a
        // backslash, the form LanguageFileFolders returns.
        return LoadUpdateTextsFrom({exeFolder.wstring() + L"\\", currentFolder.wstring() + L"\\"});
    }

    fs::path root;
    fs::path exeFolder;
    fs::path currentFolder;
};

}  // namespace

TEST(MakeDefaultUpdateTexts, BuiltInTextsAsShipped) {
    const UpdateTexts t = MakeDefaultUpdateTexts();
    EXPECT_EQ(t.requiredTitleEn, L"Update Required");
    EXPECT_EQ(t.availableTitleEn, L"Update Available");
    // The one letter that is easy to "correct" by mistake: U+0688 in the downloading status.
    EXPECT_NE(t.downloadingStatusAr.find(L"\u0627\u0644\u0627\u0646\u062A\u0688\u0627\u0631"), std::wstring::npos);
    EXPECT_EQ(t.failedMessageEn.back(), L'.');
}

// The executable's folder is the path up to its last slash of either kind, and its own slashes are
// kept, which gives the mixed "Z:/opt/app\resources\lang\". An empty path yields no first folder,
// leaving the relative one alone.
TEST(LanguageFileFolders, BesideTheExecutableThenBelowTheCurrentFolder) {
    EXPECT_EQ(LanguageFileFolders(L"C:\\Program Files\\Orvel\\orvel-quint.exe"),
              (std::vector<std::wstring>{L"C:\\Program Files\\Orvel\\resources\\lang\\", L"resources\\lang\\"}));
    EXPECT_EQ(LanguageFileFolders(L"Z:/opt/app/orvel-quint.exe"),
              (std::vector<std::wstring>{L"Z:/opt/app\\resources\\lang\\", L"resources\\lang\\"}));
    EXPECT_EQ(LanguageFileFolders(L""), (std::vector<std::wstring>{L"resources\\lang\\"}));
}

TEST_F(LanguageFolders, NoFilesGiveTheBuiltInTexts) { EXPECT_EQ(Load(), MakeDefaultUpdateTexts()); }

TEST_F(LanguageFolders, OneKeyReplacesOneTextOfItsFilesLanguage) {
    Write(exeFolder / "en.json", R"({"update_required_title": "Please update"})");
    UpdateTexts expected = MakeDefaultUpdateTexts();
    expected.requiredTitleEn = L"Please update";
    EXPECT_EQ(Load(), expected);
}

// The file name alone picks the language, so English text in ar.json lands in the Arabic field.
// The number under "other" does no harm, because types matter only for known keys.
TEST_F(LanguageFolders, AFileFillsItsOwnLanguageWhateverTheTextIsWrittenIn) {
    Write(exeFolder / "ar.json", R"({"update_available_title": "Update now", "other": 5})");
    UpdateTexts expected = MakeDefaultUpdateTexts();
    expected.availableTitleAr = L"Update now";
    EXPECT_EQ(Load(), expected);
}

// Files are merged by key and not replaced as a whole: "current" overrides "beside", but "again"
// survives because the second file does not mention that key.
TEST_F(LanguageFolders, TheCurrentFoldersFileWins) {
    Write(exeFolder / "en.json", R"({"update_failed_message": "beside", "update_retrying_status": "again"})");
    Write(currentFolder / "en.json", R"({"update_failed_message": "current"})");
    UpdateTexts expected = MakeDefaultUpdateTexts();
    expected.failedMessageEn = L"current";
    expected.retryingStatusEn = L"again";
    EXPECT_EQ(Load(), expected);
}

TEST_F(LanguageFolders, EscapesByteOrderMarkAndEmptyText) {
    Write(exeFolder / "ar.json", "\xEF\xBB\xBF{\"update_failed_message\": \"\", "
                                 "\"update_in_progress_title\": \"\\u062C\\u0627\\u0631\\u064A \\u2019x\"}");
    UpdateTexts expected = MakeDefaultUpdateTexts();
    expected.failedMessageAr = L"";
    expected.inProgressTitleAr = L"\u062C\u0627\u0631\u064A \u2019x";
    EXPECT_EQ(Load(), expected);
}

TEST_F(LanguageFolders, FilesThatAreNoObjectChangeNothingAndTheNextIsRead) {
    // Comments and trailing commas make a file invalid, even though the title before them is
    // readable, so none of its texts may be applied. The UTF-16 row passes its length of 6 because
    // the string would otherwise end at its first zero byte.
    const std::string broken[] = {
        R"({"update_required_title": "x", /* note */ })",
        R"({"update_required_title": "x",})",
        R"(["update_required_title", "x"])",
        R"("update_required_title")",
        "",
        "{\"update_required_title\": \"\xC3\x28\"}",  // ill-formed UTF-8
        std::string("\xFF\xFE{\0}\0", 6),             // UTF-16
    };
    for (const std::string& bytes : broken) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        Write(exeFolder / "ar.json", bytes);
        // Written anew beside each broken file: the title "read" proves that the loader went on to
        // en.json after giving up on ar.json.
        Write(exeFolder / "en.json", R"({"update_required_title": "read"})");
        UpdateTexts expected = MakeDefaultUpdateTexts();
        expected.requiredTitleEn = L"read";
        EXPECT_EQ(Load(), expected);
    }
}

// A key in other letter case is an unknown key, so it is passed over without an error and the
// defaults stay.
TEST_F(LanguageFolders, KeysMatchWithRegardToCase) {
    Write(exeFolder / "en.json", R"({"Update_Required_Title": "x", "UPDATE_FAILED_MESSAGE": "y"})");
    EXPECT_EQ(Load(), MakeDefaultUpdateTexts());
}

// Differs from a malformed file, which is merely skipped: a known key with a wrong type ends the
// whole loading. What was applied before it stays, while later keys, files and folders are
// dropped.
TEST_F(LanguageFolders, AWronglyTypedValueStopsTheLoading) {
    // Keys in table order: the required pair comes before the available title, so both are applied first.
    Write(exeFolder / "ar.json", R"({"update_available_title": 5, "update_required_message": "m",
                                     "update_required_title": "t", "update_failed_message": "late"})");
    // This and the next file stand later in the reading order, so either text in the result would
    // mean that loading went on.
    Write(exeFolder / "en.json", R"({"update_required_title": "never read"})");
    Write(currentFolder / "ar.json", R"({"update_retrying_status": "never read"})");
    UpdateTexts expected = MakeDefaultUpdateTexts();
    expected.requiredTitleAr = L"t";
    expected.requiredMessageAr = L"m";
    EXPECT_EQ(Load(), expected);
}

TEST_F(LanguageFolders, TheShippedFilesHoldTheBuiltInTexts) {
    // The build copies resources/lang beside the executable; these are the files a translator edits.
    const fs::path shipped = fs::path(ORVEL_LANGUAGE_FILES_DIR);
    // Needed because a missing file leaves the built-in texts in place, and the comparison below
    // would then pass without having read anything.
    ASSERT_TRUE(fs::exists(shipped / "ar.json")) << shipped.string();
    EXPECT_EQ(LoadUpdateTextsFrom({shipped.wstring() + L"\\"}), MakeDefaultUpdateTexts());
    // And each file carries all nine keys, so nothing above is the built-in text showing through.
    for (const char* name : {"ar.json", "en.json"}) {
        std::ifstream in(shipped / name, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string keys[] = {"update_required_title", "update_required_message", "update_available_title",
                              "update_available_message", "update_in_progress_title", "update_downloading_status",
                              "update_retrying_status", "update_installing_status", "update_failed_message"};
        // The quotes around the key make sure that the full name is found and not just a part of a
        // longer one.
        for (const std::string& key : keys) EXPECT_NE(text.find('"' + key + '"'), std::string::npos) << name << key;
    }
}
