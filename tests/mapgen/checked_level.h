// A level built in memory, read back by the map checker: written to a file
// of its own and opened by the checker's scan, which walks every record and
// index. The builder and generator tests read the levels they make through
// it, so that they and `mapclip check` share one reading of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/level_scan.h"
#include "check/report.h"
#include "support/temp_dir.h"

namespace mapclip::test {

class CCheckedLevel {
public:
    // Reads bytes as a level of the scale. With structure, the scan also
    // checks the level's structure, its header bounds against its tiles and
    // the collation order of each street group; without, only what opening
    // it checks (the layout, and that the level reader reads it alike).
    explicit CCheckedLevel(const std::vector<uint8_t>& bytes, int32_t scale = 1, bool structure = true);

    CCheckedLevel(const CCheckedLevel&) = delete;
    CCheckedLevel& operator=(const CCheckedLevel&) = delete;

    // What the checker found wrong, one finding a line; "" when nothing.
    std::string Errors() const;

    const check::CLevelScan& Scan() const { return m_scan; }
    const std::vector<check::ScannedRecord>& Records() const { return m_scan.Records(); }
    std::vector<uint32_t> TileIds() const;
    uint32_t TileIdOf(const check::ScannedRecord& r) const { return m_scan.Tiles()[r.tile].tileId; }
    // The name reference of a named record as stored; -1 for other records.
    int32_t RefOf(const check::ScannedRecord& r) const;
    // The name text of a named record; "" when it has none.
    std::string NameOf(const check::ScannedRecord& r) const;
    // File offset of the first point of a point or line record (after its
    // head, name reference and attached bytes).
    uint32_t PointsOffset(const check::ScannedRecord& r) const;
    // The record town t designates, or null.
    const check::ScannedRecord* TownPoint(uint32_t t) const;
    // The references of the street group that starts at offset, in order;
    // empty when none starts there.
    std::vector<int32_t> GroupAt(int64_t offset) const;
    // The references of every street group, group by group.
    std::vector<std::vector<int32_t>> Groups() const;

private:
    CTempDir m_dir;
    check::Report m_report;
    check::CLevelScan m_scan;
    std::vector<std::string> m_errors;
};

}  // namespace mapclip::test
