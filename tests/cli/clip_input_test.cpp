// What users hand the clip command, as they hand it: one target spelled
// several ways in a regions file, a FIFO or a process substitution as the
// polygon file, input too long or too odd to repeat in a message, and paths
// that hold line breaks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "mapclip/text.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mapclip::test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using CliInput = CliFixture;

TEST_F(CliInput, OneTargetSpelledSeveralWaysIsNamedTwice) {
    fs::create_directories(fs::path(m_dir.Path("out/sub")));
    const std::string out = m_dir.Path("out");
    std::vector<std::string> spellings = {out + "//e", out + "/./e", out + "/sub/../e", out + "/new/../e"};
#ifndef _WIN32
    fs::create_directory_symlink(fs::path("."), fs::path(out + "/here"));
    spellings.push_back(out + "/here/e");
#endif
    std::string text = out + "/e tiles 2001,5001,2002,5003\n";
    for (const std::string& s : spellings) text += s + " tiles 2001,5001,2002,5003\n";
    // Not the same target: another name, or a folder still to be made.
    text += out + "/E2 tiles 2001,5001,2002,5003\n" + out + "/new/e tiles 2001,5001,2002,5003\n";
    WriteText(m_dir.Path("regions.txt"), text);
    EXPECT_EQ(Run({"clip", Source(), "--config", m_dir.Path("regions.txt")}), 1);
    for (size_t k = 0; k < spellings.size(); ++k)
        EXPECT_TRUE(Has(Err(), "regions.txt:" + std::to_string(k + 2) + ": the target ")) << Err();
    EXPECT_FALSE(Has(Err(), "regions.txt:" + std::to_string(spellings.size() + 2) + ":")) << Err();
    EXPECT_FALSE(Has(Err(), "regions.txt:" + std::to_string(spellings.size() + 3) + ":")) << Err();
    EXPECT_EQ(g_fake.calls, 0);
}

TEST_F(CliInput, MessagesQuoteInputShortAndEscaped) {
    EXPECT_EQ(cli::QuotedInput("1,2,3"), "'1,2,3'");
    EXPECT_EQ(cli::QuotedInput("a\nb\tc\x1B[2J\x7F"), "'a\\nb\\tc\\x1B[2J\\x7F'");
    EXPECT_EQ(cli::QuotedInput("M\xC3\xBChldorf \xFF"), "'M\xC3\xBChldorf \\xFF'");
    EXPECT_EQ(cli::QuotedInput(std::string(100, '9')), "'" + std::string(40, '9') + "...' (100 bytes)");

    // A polygon file of one five-megabyte line.
    WriteText(m_dir.Path("long.poly"), std::string(5u << 20, '7') + "\n");
    EXPECT_EQ(Run({"clip", Source(), Target(), "--polygon", m_dir.Path("long.poly")}), 1);
    EXPECT_TRUE(Has(Err(), "...' (5242880 bytes)")) << Err().substr(0, 300);
    EXPECT_LT(Err().size(), 1000u);
    EXPECT_EQ(Run({"clip", Source(), Target(), "--rect", "1,2\x1B]0;owned\x07"}), 2);
    EXPECT_TRUE(Has(Err(), "'1,2\\x1B]0;owned\\x07'")) << Err();
}

// Windows has no such names; the target's is refused there all the same.
TEST_F(CliInput, PathsWithLineBreaksAreRefusedBeforeTheRun) {
#ifndef _WIN32
    const std::string odd = m_dir.Path("line\nbreak");
    fs::create_directories(fs::path(odd));
    for (const char* ext : {".bin", ".ov2", ".ov1", ".tns"})
        fs::copy_file(fs::path(Source() + ext), fs::path(odd + "/sample" + ext));
    EXPECT_EQ(Run({"clip", odd + "/sample", Target(), "--tiles", "2001,5001,2002,5003"}), 2);
    EXPECT_TRUE(Has(Err(), "the source folder '")) << Err();
    EXPECT_TRUE(Has(Err(), "line\\nbreak/' holds a line break")) << Err();
#endif
    EXPECT_EQ(Run({"clip", Source(), Target("a\nb"), "--name", "fine", "--tiles", "2001,5001,2002,5003"}), 2);
    EXPECT_TRUE(Has(Err(), "the target name 'a\\nb' holds a line break")) << Err();
    EXPECT_EQ(g_fake.calls, 0);
    EXPECT_FALSE(fs::exists(fs::path(Target("a\nb") + ".bin")));
}

// A network file beyond the reach of 32-bit offsets (sparse: it takes no
// room on the disk) is named as the file at fault, before the run.
TEST_F(CliInput, ASourceFileOver2GiBIsNamed) {
    fs::resize_file(fs::path(Source() + ".tns"), (uint64_t{2} << 30) + 1);
    EXPECT_EQ(Run({"clip", Source(), Target(), "--tiles", "2001,5001,2002,5003"}), 1);
    EXPECT_TRUE(Has(Err(), Source() + ".tns: 2.0 GiB, larger than the 2 GiB")) << Err();
    EXPECT_EQ(g_fake.calls, 0);
}

#ifndef _WIN32
TEST_F(CliInput, AFifoWithoutAWriterReadsAsEmptyAndAPipeAsItsText) {
    const std::string fifo = m_dir.Path("empty.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Run({"clip", Source(), Target(), "--polygon", fifo}), 1);
    EXPECT_TRUE(Has(Err(), "empty.fifo")) << Err();
    EXPECT_EQ(Run({"clip", Source(), "--config", fifo}), 1);
    EXPECT_TRUE(Has(Err(), "names no region")) << Err();
    EXPECT_NE(Run({"render", Source(), "-o", m_dir.Path("x.svg"), "--polygon", fifo}), 0);
    EXPECT_TRUE(Has(Err(), "empty.fifo")) << Err();

    // As <(cat file) hands it: a pipe whose writer has written and gone.
    const ClipRect a = cli::TileHostRect(2001, 5001, 0, 0), b = cli::TileHostRect(2002, 5002, 0, 0);
    const std::string polygon = std::to_string(a.left) + "," + std::to_string(a.bottom) + "\n" +
                                std::to_string(b.right) + "," + std::to_string(a.bottom) + "\n" +
                                std::to_string(b.right) + "," + std::to_string(b.top) + "\n";
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], polygon.data(), polygon.size()), static_cast<ssize_t>(polygon.size()));
    ::close(ends[1]);
    EXPECT_EQ(Run({"clip", Source(), Target(), "--polygon", "/dev/fd/" + std::to_string(ends[0])}), 0)
        << Err();
    ::close(ends[0]);
    EXPECT_EQ(g_fake.calls, 1);
}
#endif

}  // namespace
}  // namespace mapclip::test
