// The phases of the network writer on their own, each from plain inputs:
// the tile processor's model of a collection, the sections the reference
// building makes of that model, and the file the file writer writes from
// the two. The case is a whole tile whose left neighbour is not taken: its
// links to that neighbour go, its nodes stay, and the pair lists are
// renumbered.
#include <gtest/gtest.h>

#include <vector>

#include "tns/tns_file_writer.h"
#include "tns/tns_fixture.h"
#include "tns/tns_references.h"
#include "tns/tns_tile_processor.h"

namespace mapclip {
namespace {

using namespace test;
using namespace tns;

class TnsPhasesTest : public TnsFixture {
protected:
    void SetUp() override {
        m_net.trailer = {7};
        m_net.tiles = {{4, 7, {{0, {}}, {0, {}}}, {}},
                       {5,
                        7,
                        {{1, TnsBytes{0x10, 0x01, 0x11}}, {2, TnsBytes{0x10, 0x01}}, {3, TnsBytes{0x10}}},
                        {{11, 1, 0, 0, 0, 1, 0},     // l0-t0 (end A code 1)
                         {12, 0, 0, 0, 1, 1, 0},     // t0-t1
                         {13, 0, 1, 0, 2, 2, 0},     // t1-t2
                         {14, 0, 2, 1, 1, 3, 0}}}};  // t2-l1 (end B code 1)
        MakeSource(m_net);
        ASSERT_TRUE(m_source.Attach(ByteView(m_built.bytes.data(), m_built.bytes.size())));
        m_collection.tiles = {CollectedTile{TnsTileId(5, 7), true, 0, -1}};
    }

    void Process() {
        CTnsTileFinder finder(m_source);
        CTnsTileProcessor processor(m_source, m_collection, 2, TnsModel());
        processor.ReserveLists(finder, m_built.bytes.size());
        for (size_t i = 0; i < m_collection.tiles.size(); ++i)
            ASSERT_EQ(processor.ProcessCollectedTile(i, finder), kTnsOk);
        m_model = processor.TakeModel();
        LinkTnsNeighbours(m_model.tiles);
    }

    void Build() {
        ASSERT_EQ(BuildTnsSections(m_source, m_model, std::move(m_model.referenceCounts), m_sections),
                  kTnsOk);
    }

    TnsNetwork m_net;
    CTnsSource m_source;
    TnsCollection m_collection;
    TnsModel m_model;
    TnsSections m_sections;
};

TEST_F(TnsPhasesTest, TileProcessorModelsTheKeptNodesAndLinks) {
    Process();
    ASSERT_EQ(m_model.tiles.size(), 1u);
    const TnsTileRecord& t = m_model.tiles[0];
    EXPECT_EQ(t.tileId, TnsTileId(5, 7));
    EXPECT_EQ(t.firstNode, 0u);
    EXPECT_EQ(t.firstLink, 0u);
    EXPECT_EQ(t.sourceFirstNode, 2u);
    EXPECT_TRUE(t.whole);
    EXPECT_EQ(m_model.nodes, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(m_model.keptLinks, (std::vector<uint32_t>{1, 2}));  // source links
    EXPECT_EQ(m_model.recordRefs, (std::vector<uint16_t>{12, 13}));
    EXPECT_EQ(m_model.referenceCounts, (std::vector<uint32_t>{1, 2, 1}));
    EXPECT_EQ(m_model.nodeCount, 3u);
    EXPECT_EQ(m_model.linkCount, 2u);
    EXPECT_EQ(m_model.pairSources.size(), 3u);  // every node has a list in the source
    EXPECT_EQ(m_model.minX, 5);
    EXPECT_EQ(m_model.maxX, 6);
    EXPECT_EQ(m_model.minY, 7);
    EXPECT_EQ(m_model.maxY, 8);
}

TEST_F(TnsPhasesTest, ReferenceBuildingMakesTheListsFromTheModel) {
    Process();
    Build();
    EXPECT_TRUE(m_model.referenceCounts.empty());  // taken over as the starts
    EXPECT_EQ(m_sections.referenceStarts, (std::vector<uint32_t>{1, 2, 4, 5}));
    ASSERT_EQ(m_sections.referenceCount, 4u);
    // Node 1's list: its link to node 0, then the one to node 2.
    const uint32_t others[] = {1, 0, 2, 1};
    const uint16_t references[] = {0, 0, 1, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m_sections.references[i].other, others[i]) << i;
        EXPECT_EQ(m_sections.references[i].reference, references[i]) << i;
    }
    // Node 0 keeps the pair of its one kept link, node 1 its list as it
    // was, node 2 none.
    EXPECT_EQ(m_sections.pairCounts, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(m_sections.pairBytes, (std::vector<uint8_t>{0x00, 0x10, 0x01}));
    EXPECT_EQ(m_sections.pairTotal, 5u);
    EXPECT_EQ(m_sections.pairOffsets, (std::vector<uint16_t>{0, 2, kNoPairList}));
    EXPECT_EQ(m_sections.tilePairStarts, (std::vector<uint32_t>{0}));
}

TEST_F(TnsPhasesTest, FileWriterWritesTheModelAndTheSections) {
    Process();
    Build();
    CTnsFileWriter file;
    ASSERT_TRUE(file.Create(Wide(TargetPath())));
    const TnsFileInput in{m_source, m_model, m_sections};
    EXPECT_EQ(file.WriteHeader(in), kTnsOk);
    EXPECT_EQ(file.WriteReferences(in), kTnsOk);
    EXPECT_EQ(file.WriteLinks(in), kTnsOk);
    EXPECT_EQ(file.WriteNodeAttributes(in), kTnsOk);
    EXPECT_EQ(file.WritePairLists(in), kTnsOk);
    EXPECT_EQ(file.WriteTileTable(in), kTnsOk);
    EXPECT_EQ(file.WriteTrailer(in), kTnsOk);
    EXPECT_FALSE(file.IsOpen());
    // Complete, it waits under its part name for the run to place it.
    EXPECT_FALSE(PathExists(TargetPath()));
    m_output = ReadBytes(PartPath());

    TnsNetwork expected;
    expected.trailer = {7};
    expected.tiles = {{5,
                       7,
                       {{1, TnsBytes{0x00}}, {2, TnsBytes{0x10, 0x01}}, {3, {}}},
                       {{12, 0, 0, 0, 1, 1, 0}, {13, 0, 1, 0, 2, 2, 0}}}};
    ExpectOutput(expected);
}

}  // namespace
}  // namespace mapclip
