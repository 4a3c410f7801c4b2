// A source that does not fit its own offsets, or whose header would make
// the sweep cover far more grid places than its levels hold, is refused at
// set-up: the run returns -1 with the code of a source that cannot be
// opened, asks the host about no tile and writes nothing but its error
// file. The checker reports each such source.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "check/map_check.h"
#include "e2e/host.h"
#include "e2e/sample_fixture.h"
#include "io/bytes.h"
#include "mapclip.h"
#include "source/level_format.h"
#include "tns/tns_format.h"

namespace mapclip {
namespace {

namespace fs = std::filesystem;
using test::Record;

// One damage to one source file: bytes XORed at an offset, a 32-bit field
// set, or the file cut short.
struct Damage {
    const char* what;
    const char* file;
    int64_t offset;  // from the end of the file when negative
    enum { Xor, Set, Cut } kind;
    uint32_t value;  // the XOR mask, the field's value, or the length kept
};

class MalformedSourceTest : public test::SampleClipFixture {
protected:
    MalformedSourceTest() : SampleClipFixture(6) {}

    void Apply(const Damage& d) {
        const std::string path = m_source + d.file;
        std::vector<uint8_t> bytes = test::ReadBytes(path);
        const size_t at =
            static_cast<size_t>(d.offset < 0 ? static_cast<int64_t>(bytes.size()) + d.offset : d.offset);
        switch (d.kind) {
            case Damage::Xor:
                bytes.at(at) ^= static_cast<uint8_t>(d.value);
                break;
            case Damage::Set:
                ASSERT_LE(at + 4, bytes.size());
                StoreU32(&bytes[at], d.value);
                break;
            case Damage::Cut:
                ASSERT_LT(d.value, bytes.size());
                bytes.resize(d.value);
                break;
        }
        test::WriteBytes(path, bytes);
    }
};

TEST_F(MalformedSourceTest, IsRefusedBeforeAnythingIsWrittenAndTheCheckerSaysWhy) {
    // The levels' and the network's sizes, for damages that depend on them.
    const auto size = [&](const char* file) { return static_cast<uint32_t>(fs::file_size(m_source + file)); };
    const Damage damages[] = {
        {"the base level's scale byte flipped", "sample.bin", level::kOffScale + 1, Damage::Xor, 0xFF},
        {"overview 2 given the base level's scale", "sample.ov2", level::kOffScale, Damage::Set, 1},
        {"the base header's bounds over the whole grid", "sample.bin", level::kOffMaxX, Damage::Set, 99999},
        {"the base header's minimum far below its tiles", "sample.bin", level::kOffMinY, Damage::Set, 0},
        {"the base header's minimum x with its top byte damaged", "sample.bin", level::kOffMinX + 3,
         Damage::Xor, 0x09},
        {"the base level cut short in its street index", "sample.bin", 0, Damage::Cut,
         size("sample.bin") - 3},
        {"the base level cut short after its directory", "sample.bin", 0, Damage::Cut,
         size("sample.bin") / 2},
        {"a directory offset past the directory", "sample.ov1", level::kOffCountsDefault + 4, Damage::Xor,
         0x40},
        {"the town index offset past the end", "sample.bin", level::kOffCountsDefault + 12, Damage::Set,
         0x7FFFFFF0},
        {"the network cut short in its tile table", "sample.tns", 0, Damage::Cut, size("sample.tns") - 30},
        {"the network's link count too large", "sample.tns", tns::kOffLinkCount, Damage::Set, 0x01000000},
        {"the network's tile table overlapping its links", "sample.tns", tns::kOffTileTable, Damage::Set, 0},
    };
    const test::Folder pristine = test::ReadFolder(m_source);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        test::ResetHost();
        Apply(d);
        EXPECT_EQ(Clip(), -1);
        EXPECT_TRUE(Record().tiles.empty());
        const std::string err = Text(Target(".err"));
        EXPECT_EQ(test::CodeAndStep(err), test::CodeAndStep(3, RunStep::kSetUp));
        std::vector<std::string> written;
        for (const auto& e : fs::directory_iterator(m_target))
            written.push_back(e.path().filename().string());
        EXPECT_EQ(written, std::vector<std::string>{"cut.err"});
        check::Report report;
        check::CheckMap(test::Wide(m_source + "sample"), report);
        EXPECT_FALSE(report.Ok()) << "the checker passes the damaged source";
        fs::remove(Target(".err"));
        for (const auto& [name, bytes] : pristine) test::WriteBytes(m_source + name, bytes);
    }
    // Undamaged, the same map is cut.
    test::ResetHost();
    EXPECT_EQ(Clip(), 0);
}

}  // namespace
}  // namespace mapclip
