// Every failure the library reports, with the value its error file prints
// and the place it names: one table, so that a code that changes value or
// two failures that fall together show here.
#include "io/status.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <utility>

#include "clip/clip_job.h"
#include "level/level_writer.h"
#include "lexicon/lexicon_index.h"
#include "source/map_source.h"
#include "tns/tns_results.h"

namespace mapclip {
namespace {

// A row is filled by position, so the order of the fields must stay that of the table below. The
// printed value is written out as a number and not taken from the status, which is what makes a
// changed code show up.
struct Failure {
    const char* what;
    Status status;
    int32_t printed;  // the error file's Fehlercode
    StatusPlace place;
};

// The tests walk only these rows, so a status that is added to the library is checked once it has
// a row here. Several printed values occur more than once: 3 stands for a source level, a network
// that does not fit and a query without a town, and 6, 8 and 11 are each shared with the level
// writer. The rows of the network all have the same place, so their values must differ among
// themselves.
const Failure kFailures[] = {
    {"source level missing or not fitting", kSourceCannotOpen, 3, StatusPlace::kSourceLevel},
    {"network file too large for its offsets, or not fitting them", kNetworkDoesNotFit, 3, StatusPlace::kRun},
    {"row index not written", kSourceRowIndexNotWritten, 4, StatusPlace::kRowIndex},
    {"lexicon not written", kLexNotWritten, 4, StatusPlace::kLexicon},
    {"postal-code index not written", kLexPostalNotWritten, 10, StatusPlace::kPostalIndex},
    {"postal code not a number", kLexPostalNotNumeric, 11, StatusPlace::kPostalIndex},
    {"street query without a town", kLexNoTown, 3, StatusPlace::kLexicon},
    {"blank search key", kLexEmptyKey, 6, StatusPlace::kLexicon},
    {"town without a street group", kLexNoStreetGroup, 8, StatusPlace::kLexicon},
    {"lines without a name", kLexNoName, 16, StatusPlace::kLexicon},
    {"level header written short", kWriterHeaderShort, 5, StatusPlace::kLevelWriter},
    {"a level write fell short", kWriterWriteShort, 6, StatusPlace::kLevelWriter},
    {"town index copy written short", kWriterTownIndexShort, 7, StatusPlace::kLevelWriter},
    {"street index copy written short", kWriterStreetIndexShort, 8, StatusPlace::kLevelWriter},
    {"level file not created or mapped", kWriterLevelFile, 9, StatusPlace::kLevelWriter},
    {"part file not created", kWriterPartFile, 11, StatusPlace::kLevelWriter},
    {"tile not in the source level", kWriterNoSuchTile, 12, StatusPlace::kLevelWriter},
    {"network cancelled", kTnsCancelled, 1, StatusPlace::kNetwork},
    {"reference starts position", kTnsReferenceStartsPosition, -4074, StatusPlace::kNetwork},
    {"references raised inside", kTnsReferencesFailed, -4073, StatusPlace::kNetwork},
    {"references position", kTnsReferencesPosition, -4072, StatusPlace::kNetwork},
    {"building references raised inside", kTnsBuildReferencesFailed, -4071, StatusPlace::kNetwork},
    {"tile table raised inside", kTnsTileTableFailed, -4062, StatusPlace::kNetwork},
    {"tile table position", kTnsTileTablePosition, -4061, StatusPlace::kNetwork},
    {"pair lists raised inside", kTnsPairListsFailed, -4052, StatusPlace::kNetwork},
    {"pair lists position", kTnsPairListsPosition, -4051, StatusPlace::kNetwork},
    {"node attributes raised inside", kTnsNodeAttributesFailed, -4042, StatusPlace::kNetwork},
    {"node attributes position", kTnsNodeAttributesPosition, -4041, StatusPlace::kNetwork},
    {"links raised inside", kTnsLinksFailed, -4032, StatusPlace::kNetwork},
    {"links or trailer position", kTnsLinksOrTrailerPosition, -4031, StatusPlace::kNetwork},
    {"header rewind", kTnsHeaderFailed, -4022, StatusPlace::kNetwork},
    {"network finalise raised inside", kTnsFinaliseFailed, -4012, StatusPlace::kNetwork},
    {"collected tile raised inside", kTnsProcessFailed, -4011, StatusPlace::kNetwork},
    {"tile missing from the network", kTnsTileMissing, -4010, StatusPlace::kNetwork},
    {"network target not created", kTnsOpenFailed, -4002, StatusPlace::kNetwork},
    {"network source not mapped", kTnsNoSource, -4001, StatusPlace::kNetwork},
};

// The loop runs the same three expectations for each row, so the trace is needed to tell which
// failure a message is about.
TEST(StatusTable, EveryFailurePrintsItsCodeAndNamesItsPlace) {
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.what);
        EXPECT_FALSE(f.status.Ok());
        EXPECT_EQ(f.status.ErrorFileValue(), f.printed);
        EXPECT_EQ(f.status.Place(), f.place);
    }
}

// The key is the pair of code and place, so 11 of the postal-code index and 11 of the level writer
// are two entries, while the same pair twice is a clash.
TEST(StatusTable, NoTwoFailuresAreOneStatus) {
    // Failures may share a printed value (4 of the row index and of the
    // lexicon), never value and place.
    std::set<std::pair<uint16_t, StatusPlace>> seen;
    for (const Failure& f : kFailures) {
        // insert gives false in second when the pair is already there; the name printed is that of
        // the later row of the two.
        EXPECT_TRUE(seen.insert({f.status.Code(), f.status.Place()}).second) << f.what;
    }
}

// Success carries no place: a zero made with the lexicon's place still equals kStatusOk. A caller
// can therefore compare with any of these constants, whichever part of the library the status came
// from.
TEST(StatusTable, SuccessIsOneValueWhereverItArises) {
    for (const Status ok : {kSourceOk, kLexOk, kWriterOk, kTnsOk, Status(0, StatusPlace::kLexicon)}) {
        EXPECT_TRUE(ok.Ok());
        EXPECT_EQ(ok, kStatusOk);
        EXPECT_EQ(ok.ErrorFileValue(), 0);
    }
}

TEST(StatusTable, ValueAndPlaceBothTellStatusesApart) {
    // Two statuses are equal only when the places agree too, whereas a comparison with a plain
    // number, as in the next two lines, looks at the value alone. Both statuses are 4 and yet
    // differ.
    EXPECT_NE(kSourceRowIndexNotWritten, kLexNotWritten);
    EXPECT_EQ(kSourceRowIndexNotWritten, 4);
    EXPECT_EQ(kLexNotWritten, 4);
    std::ostringstream text;
    // Streamed, a status gives the error file's value, sign included, and then its place in words.
    text << kLexPostalNotWritten << "; " << kTnsFinaliseFailed;
    EXPECT_EQ(text.str(), "10 (postal-code index); -4012 (network writer)");
}

}  // namespace
}  // namespace mapclip
