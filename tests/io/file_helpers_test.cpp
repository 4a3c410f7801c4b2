/*
 * Checks the file helpers against real files in a temporary folder, and the path, sign and text
 * helpers on plain values. The error report is tested by provoking a failed open and catching the
 * text through a replaced diagnostic sink. That sink is process-wide state, so the test has to put
 * the earlier one back.
 */
#include "io/file_helpers.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "io/file_system.h"
#include "io/platform.h"
#include "support/temp_dir.h"

namespace mapclip {
namespace {

using test::CTempDir;

TEST(GetFileSizeByName, MissingEmptyAndFilledFiles) {
    CTempDir dir;
    EXPECT_EQ(GetFileSizeByName(dir.WidePath("missing.bin").c_str()), -1);
    EXPECT_EQ(GetFileSizeByName(dir.Path("missing.bin").c_str()), -1);
    test::WriteBytes(dir.Path("empty.bin"), {});
    EXPECT_EQ(GetFileSizeByName(dir.WidePath("empty.bin").c_str()), 0);
    test::WriteBytes(dir.Path("five.bin"), {1, 2, 3, 4, 5});
    EXPECT_EQ(GetFileSizeByName(dir.Path("five.bin").c_str()), 5);
    // The cast picks the overload, as a bare nullptr would fit the narrow and the wide one alike.
    EXPECT_EQ(GetFileSizeByName(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(GetFileSizeByName(static_cast<const wchar_t*>(nullptr)), -1);
    // A folder is not a file with a size.
    EXPECT_EQ(GetFileSizeByName(test::Wide(dir.Dir()).c_str()), -1);
}

TEST(FileExists, FilesOnly) {
    CTempDir dir;
    test::WriteBytes(dir.Path("a.bin"), {1});
    EXPECT_TRUE(FileExists(dir.WidePath("a.bin").c_str()));
    EXPECT_FALSE(FileExists(dir.WidePath("b.bin").c_str()));
    EXPECT_FALSE(FileExists(test::Wide(dir.Dir()).c_str()));
    EXPECT_FALSE(FileExists(nullptr));
}

TEST(FileNamePart, SeparatorRules) {
    struct Case {
        const wchar_t* path;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"C:\\maps\\a.bin", L"a.bin"},
        {L"maps/a.bin", L"a.bin"},
        {L"a.bin", L"a.bin"},
        {L"C:\\maps\\sub/a.bin", L"sub/a.bin"},  // a slash after the last backslash is kept
        {L"maps\\", L""},
        {L"", L""},
    };
    for (const Case& k : cases) {
        const wchar_t* part = FileNamePart(k.path);
        EXPECT_EQ(std::wstring(part), std::wstring(k.expected));
        // The result points into the same string, at its name part.
        EXPECT_EQ(part, k.path + std::wcslen(k.path) - std::wcslen(k.expected));
    }
}

TEST(Sign, AllRanges) {
    // The extremes matter because INT32_MIN has no positive counterpart in 32 bits, so negating it
    // would overflow.
    EXPECT_EQ(Sign(INT32_MIN), -1);
    EXPECT_EQ(Sign(-5), -1);
    EXPECT_EQ(Sign(0), 0);
    EXPECT_EQ(Sign(7), 1);
    EXPECT_EQ(Sign(INT32_MAX), 1);
}

std::vector<std::wstring> g_caught;
void Catch(const std::wstring& text) {
    g_caught.push_back(text);
}

TEST(ReportLastError, PrefixThenSystemTextInOneLine) {
    g_caught.clear();
    const DiagnosticSink previous = SetDiagnosticSink(Catch);
    // Ask the system for a file that is not there, so the last error is set.
    CTempDir dir;
    // Starts as None, so the Other expected below must come from the failed call.
    OpenFailure failure = OpenFailure::None;
    EXPECT_EQ(Files().OpenForMapping(dir.WidePath("none").c_str(), true, failure), os::kNoHandle);
    EXPECT_EQ(failure, OpenFailure::Other);
    ReportLastError("Error CreateFileMapping: ");
    // Without a prefix the system text must still arrive, as an entry of its own.
    ReportLastError(nullptr);
    // Put back before the ASSERT below, which leaves the test on failure and would otherwise keep
    // Catch installed for later tests.
    SetDiagnosticSink(previous);

    // Fatal on purpose, since the lines after it index both entries.
    ASSERT_EQ(g_caught.size(), 2u);
    const std::wstring prefix = L"Error CreateFileMapping: ";
    EXPECT_EQ(g_caught[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(g_caught[0].size(), prefix.size());
    EXPECT_NE(g_caught[1].substr(0, prefix.size()), prefix);
    EXPECT_FALSE(g_caught[1].empty());
}

TEST(Widen, NarrowPathsRoundTrip) {
    // The last text is not valid UTF-8; its bytes must still survive the way to wide and back
    // unchanged.
    const char* texts[] = {"plain/ascii.bin", "", "caf\xc3\xa9.bin", "bad\xff\xfe utf8"};
    for (const char* text : texts) {
        const std::wstring wide = os::Widen(text);
        EXPECT_EQ(os::Narrow(wide.c_str()), std::string(text));
    }
    EXPECT_EQ(os::Widen("abc"), std::wstring(L"abc"));
}

}  // namespace
}  // namespace mapclip
