/*
 * Puts level bytes into a file of their own, has the scan open and check it, then answers
 * questions about what the scan read. The constructor does all the checking once; findings gather
 * in m_report and m_errors, which Errors joins. The other methods are const lookups that combine
 * the scan's lists with raw loads from its bytes. RefOf is the base of the name and point lookups,
 * GroupAt that of Groups.
 */
#include "checked_level.h"

#include <algorithm>
#include <cstdlib>

#include "io/bytes.h"
#include "io/collation.h"
#include "source/level_format.h"

namespace mapclip::test {

using namespace level;

namespace {

// The path of bytes written as the file "level" of dir.
std::wstring Written(const CTempDir& dir, const std::vector<uint8_t>& bytes) {
    WriteBytes(dir.Path("level"), bytes);
    return dir.WidePath("level");
}

}  // namespace

// m_dir and m_report are declared before m_scan, so both exist when the file is written and the
// scan takes the report; declaring m_scan earlier would use them unconstructed.
CCheckedLevel::CCheckedLevel(const std::vector<uint8_t>& bytes, int32_t scale, bool structure)
    : m_scan(Written(m_dir, bytes), m_report) {
    if (!m_scan.Open(scale) || !structure) return;
    m_scan.CheckStructure();
    m_scan.CheckBounds(nullptr);
    // The searches take a group's streets in the name collation's order.
    for (const std::vector<int32_t>& group : Groups()) {
        const char* previous = nullptr;
        for (const int32_t ref : group) {
            const check::ScannedRecord* r = m_scan.RecordAt(ref);
            // References that find no named line, and streets without a text, are passed over and
            // leave previous as it is, so the names on either side still get compared. Equal names
            // pass.
            if (!r || !r->IsNamedLine()) continue;
            const char* name = m_scan.NameText(check::RefText(RefOf(*r)));
            if (!name) continue;
            if (previous && CompareNames(previous, name) > 0)
                m_errors.push_back("streets of a group out of collation order at " + std::to_string(ref));
            previous = name;
        }
    }
}

std::string CCheckedLevel::Errors() const {
    std::string text = m_report.Ok() ? std::string() : m_report.Text();
    for (const std::string& e : m_errors) text += e + "\n";
    return text;
}

std::vector<uint32_t> CCheckedLevel::TileIds() const {
    std::vector<uint32_t> ids;
    for (const check::ScannedTile& t : m_scan.Tiles()) ids.push_back(t.tileId);
    return ids;
}

int32_t CCheckedLevel::RefOf(const check::ScannedRecord& r) const {
    return r.IsNamed() ? LoadS32(m_scan.Bytes().Data() + r.offset + kRecordHeadSize) : kNoName;
}

std::string CCheckedLevel::NameOf(const check::ScannedRecord& r) const {
    const int32_t ref = RefOf(r);
    const char* text = ref == kNoName ? nullptr : m_scan.NameText(check::RefText(ref));
    return text ? std::string(text) : std::string();
}

uint32_t CCheckedLevel::PointsOffset(const check::ScannedRecord& r) const {
    uint32_t at = r.offset + static_cast<uint32_t>(kRecordHeadSize);
    if (!r.IsNamed()) return at;
    at += static_cast<uint32_t>(kNameRefSize);
    // With attached bytes, at now stands on their signed length byte. A length of 3 adds 1 + 3, so
    // the points start 2 + 4 + 4 = 10 bytes after the record's start.
    if (check::RefCarriesAttached(RefOf(r)))
        at += 1 + static_cast<uint32_t>(std::abs(LoadS8(m_scan.Bytes().Data() + at)));
    return at;
}

const check::ScannedRecord* CCheckedLevel::TownPoint(uint32_t t) const {
    const int64_t i = m_scan.TownPointRecord(t);
    return i < 0 ? nullptr : &m_scan.Records()[static_cast<size_t>(i)];
}

std::vector<int32_t> CCheckedLevel::GroupAt(int64_t offset) const {
    std::vector<int32_t> refs;
    if (!m_scan.IsGroupStart(offset)) return refs;
    const auto start = static_cast<uint32_t>(offset);
    const uint16_t count = LoadU16(m_scan.Bytes().Data() + start);
    for (uint16_t k = 0; k < count; ++k)
        refs.push_back(LoadS32(m_scan.Bytes().Data() + start + kStreetGroupHeadSize + kStreetRefSize * k));
    return refs;
}

std::vector<std::vector<int32_t>> CCheckedLevel::Groups() const {
    std::vector<std::vector<int32_t>> groups;
    for (const uint32_t start : m_scan.GroupStarts()) groups.push_back(GroupAt(start));
    return groups;
}

}  // namespace mapclip::test
