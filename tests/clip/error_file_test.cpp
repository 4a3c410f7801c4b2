// The error file's bytes, and reading them back.
#include "clip/error_file.h"

#include <gtest/gtest.h>

#include <string>

namespace mapclip {
namespace {

TEST(ErrorFile, KeepsItsLayoutAndReadsBackWhole) {
    const ErrorRecord written{
        .code = -4031, .step = 20, .tilePart = 5, .answer = 2, .tile = 200105001, .errorInfo = 6};
    const std::string text = FormatErrorFile(written);
    EXPECT_EQ(text, "Fehlercode: -4031,  linf: 20,  lstep: 5,   lrep: 2,   tid: 200105001\nm_errorInfo=6");
    ErrorRecord read;
    ASSERT_EQ(ParseErrorFile(text, read), 6);
    EXPECT_EQ(FormatErrorFile(read), text);
    EXPECT_TRUE(read.InSweep());

    // A run that failed before the sweep: no tile part, no answer.
    EXPECT_EQ(FormatErrorFile({.code = 3}),
              "Fehlercode: 3,  linf: 0,  lstep: -1,   lrep: -1,   tid: 0\nm_errorInfo=0");
    ASSERT_EQ(ParseErrorFile(FormatErrorFile({.code = 11, .step = 16}), read), 6);
    EXPECT_FALSE(read.InSweep());
}

TEST(ErrorFile, AShortOrForeignTextReadsOnlyWhatItHolds) {
    ErrorRecord read;
    EXPECT_EQ(ParseErrorFile("", read), 0);
    EXPECT_EQ(ParseErrorFile("linf: 3", read), 0);
    EXPECT_EQ(ParseErrorFile("Fehlercode: x", read), 0);
    EXPECT_EQ(ParseErrorFile("Fehlercode: 6,  linf: 17,  lstep: ", read), 2);
    EXPECT_EQ(read.code, 6);
    EXPECT_EQ(read.step, 17);
    EXPECT_EQ(read.tilePart, -1);
    // A number past 32 bits is no field of the file.
    EXPECT_EQ(ParseErrorFile("Fehlercode: 99999999999", read), 0);
}

}  // namespace
}  // namespace mapclip
