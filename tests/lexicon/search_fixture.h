// A level made with the map builder, opened and with its lexicon index
// attached, for the search tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexicon/lexicon_index.h"
#include "mapgen/level_builder.h"
#include "source/map_source.h"
#include "support/temp_dir.h"

namespace mapclip::test {

class SearchFixture : public ::testing::Test {
protected:
    // Builds the level, writes it as map.bin and attaches the index.
    void Attach(const mapgen::CLevelBuilder& builder) {
        std::string error;
        ASSERT_TRUE(builder.Build(m_level, &error)) << error;
        Attach(m_level.bytes);
    }
    void Attach(const mapgen::Bytes& bytes) {
        WriteBytes(m_dir.Path("map.bin"), bytes);
        ASSERT_EQ(m_source.Open(m_dir.WidePath("map.bin").c_str(), 1, true), 0);
        m_index.Attach(&m_source);
    }
    int64_t RecordAt(mapgen::RecordRef r) const { return m_level.layout.RecordOffset(r); }

    // The names of results, in order.
    static std::vector<std::string> Names(const std::vector<SearchResult>& results) {
        std::vector<std::string> names;
        for (const SearchResult& r : results) names.emplace_back(r.text);
        return names;
    }

    CTempDir m_dir;
    mapgen::BuiltLevel m_level;
    CMapSource m_source;
    CLexiconIndex m_index;
};

}  // namespace mapclip::test
