// A source level made with the map builder and a level writer set up on it,
// as the clip run sets them up, for the level writer tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "io/file_seam.h"
#include "level/level_writer.h"
#include "mapgen/level_builder.h"
#include "source/map_source.h"
#include "support/place_level.h"
#include "support/temp_dir.h"

namespace mapclip::test {

class WriterFixture : public ::testing::Test {
protected:
    void TearDown() override { CFileSeam::Reset(); }

    // Builds the level and writes it (with its row index) as src + ext.
    void MakeSource(const mapgen::CLevelBuilder& builder, int32_t scale = 1, const char* ext = ".bin") {
        std::string error;
        ASSERT_TRUE(builder.Build(m_level, &error)) << error;
        m_sourcePath = m_dir.Path(std::string("src") + ext);
        m_targetPath = m_dir.Path(std::string("dst") + ext);
        ASSERT_TRUE(mapgen::WriteLevel(m_level, Wide(m_sourcePath), true, &error)) << error;
        ASSERT_EQ(m_source.Open(Wide(m_sourcePath).c_str(), scale, true), 0);
        m_scale = scale;
    }

    // A writer prepared on the source with its header attached and its four
    // copy passes run.
    void MakeWriter(int32_t threshold = 6) {
        m_writer = std::make_unique<CLevelWriter>(threshold);
        ASSERT_EQ(m_writer->Prepare(Wide(m_targetPath).c_str(), &m_source, m_scale), 0);
        ASSERT_EQ(m_writer->AttachHeader(m_source.Header()), 0);
        ASSERT_EQ(m_writer->CopyPrefixTable(), 0);
        ASSERT_EQ(m_writer->CopyNameTexts(), 0);
        ASSERT_EQ(m_writer->CopyTownIndex(), 0);
        ASSERT_EQ(m_writer->CopyStreetIndex(), 0);
    }

    uint32_t TileId(uint32_t handle) const { return m_level.layout.tileIds[handle]; }

    // Finalises and releases the writer and opens the level it wrote.
    Status Finish() {
        const Status status = m_writer->Finalise();
        m_writer->Release();
        m_targetFile.Close();
        PlaceFinishedLevel(*m_writer);
        m_target.Close();
        m_target.Open(Wide(m_targetPath).c_str(), m_scale, true);
        m_targetFile.OpenFile(Wide(m_targetPath).c_str(), true, 0, -1);
        return status;
    }

    // The written level's bytes, the whole file mapped for the test to look
    // at, and the bounds of one of its tiles there.
    const uint8_t* TargetView() const { return m_targetFile.View(); }
    const uint8_t* TargetTileBegin(const uint8_t* entry) const {
        return TargetView() + m_target.TileBeginOffset(entry);
    }
    const uint8_t* TargetTileEnd(const uint8_t* entry) const {
        return TargetView() + m_target.TileEndOffset(entry);
    }

    CTempDir m_dir;
    mapgen::BuiltLevel m_level;
    std::string m_sourcePath, m_targetPath;
    int32_t m_scale = 1;
    CMapSource m_source;
    std::unique_ptr<CLevelWriter> m_writer;
    CMapSource m_target;
    CMemMappedFile m_targetFile;
};

}  // namespace mapclip::test
