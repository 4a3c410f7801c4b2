// A generated sample map in a temporary folder and a target folder beside
// it, for the tests that run ClipMap on it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/host.h"
#include "mapclip.h"
#include "mapgen/sample_map.h"
#include "support/temp_dir.h"

namespace mapclip::test {

class SampleClipFixture : public ::testing::Test {
protected:
    explicit SampleClipFixture(uint32_t towns) : m_towns(towns) {}

    void SetUp() override {
        ResetHost();
        m_source = m_dir.Dir();
        m_target = m_out.Dir();
        mapgen::SampleMapOptions options;
        options.towns = m_towns;
        std::string error;
        ASSERT_TRUE(mapgen::GenerateSampleMap(options, Wide(m_source), L"sample", &error)) << error;
    }

    // Clips sample into cut through the exported entry, with the test host.
    int32_t Clip(const ClipRect* region = nullptr, bool rectMode = false, int32_t threshold = 3) {
        return ClipMap(m_source.c_str(), "sample", m_target.c_str(), "cut", "Cut", threshold, region,
                       rectMode ? 1 : 0, 0, HostTile, HostProgress);
    }
    std::string Target(const char* ext) const { return m_target + "cut" + ext; }

    // A text file written in text mode: its line ends are the platform's.
    static std::string Text(const std::string& path) {
        const std::vector<uint8_t> bytes = ReadBytes(path);
        std::string text;
        for (uint8_t b : bytes) {
            if (b != '\r') text += static_cast<char>(b);
        }
        return text;
    }

    uint32_t m_towns;
    CTempDir m_dir, m_out;
    std::string m_source, m_target;
};

}  // namespace mapclip::test
