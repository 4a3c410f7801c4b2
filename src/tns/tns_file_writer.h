// The file side of the network writer. The new .tns file is written under a
// part name beside the target, and keeps that name when it is complete: the
// run gives it the target's name once every file of the map is complete, so
// that an earlier cut stays until the new one is whole.
//
// While the tiles are processed, each section's bytes go to a part file of
// its own beside the target (the target's .tns name followed by the
// section's suffix), except the reference section, which goes straight into
// the file's part after room for the header. Once the tiles are done, the
// steps fill in the header and append the other parts in file order, each
// step first checking that the file position is where the header says its
// section begins; a part file is removed once it is appended. Every write is
// checked: a part file that cannot be created, written, appended or removed
// ends its section's step with its failure code. Parts of a run that stops
// before stay on disk; the next run writes them anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/out_file.h"
#include "tns/tns_format.h"
#include "tns/tns_model.h"
#include "tns/tns_results.h"
#include "tns/tns_sections.h"
#include "tns/tns_source.h"

namespace mapclip {

class CTnsFileWriter : public CTnsSectionSink {
public:
    // The part file the network is written to until it is complete.
    static constexpr const wchar_t* kPartSuffix = L".part";
    // The part files of the sections after the references, in file order:
    // reference starts, links, node attributes, pair lists, tile table.
    static constexpr int kSectionParts = kTnsSectionCount - 1;
    static constexpr const wchar_t* kSectionSuffixes[kSectionParts] = {L".rst", L".lnk", L".nat", L".prl",
                                                                       L".ttb"};

    CTnsFileWriter() = default;
    ~CTnsFileWriter() = default;
    CTnsFileWriter(const CTnsFileWriter&) = delete;
    CTnsFileWriter& operator=(const CTnsFileWriter&) = delete;

    // Creates the part file beside targetPath; false when it cannot be
    // created (the paths are kept all the same).
    bool Create(const std::wstring& targetPath);
    bool IsOpen() const { return m_out.IsOpen(); }
    const std::wstring& TargetPath() const { return m_targetPath; }
    const std::wstring& PartPath() const { return m_partPath; }
    // Closes the files that are open; may be called again.
    void Close();
    // Closes the files and forgets the paths.
    void Reset();

    // Before the tiles: creates the sections' part files and leaves room
    // for the header. Raises CTnsSectionFault for a part that cannot be
    // created.
    void Begin(bool fullLayout);
    // A section's next bytes; raises CTnsSectionFault when they cannot be
    // written.
    void Append(TnsSection section, const uint8_t* bytes, size_t length) override;

    // After the tiles, in this order. The header, from the source header as
    // template and the totals of the model.
    Status WriteHeader(const CTnsSource& source, const TnsTotals& totals);
    // The references are in already; the reference starts follow, with
    // their closing entry.
    Status WriteReferences(const TnsTotals& totals);
    Status WriteLinks();
    Status WriteNodeAttributes(const TnsTotals& totals);
    Status WritePairLists(const TnsTotals& totals);
    // The tile records and the closing record.
    Status WriteTileTable(const TnsTotals& totals);
    // The trailer (full layout); then the file is closed, complete under
    // its part name.
    Status WriteTrailer(const CTnsSource& source);

private:
    struct Section {
        COutFile file;  // the part file (none for the references)
        std::wstring path;
        std::vector<uint8_t> pending;  // bytes not yet written, less than a piece
        uint64_t size = 0;             // bytes appended
    };

    COutFile& FileOf(TnsSection section);
    void WritePiece(TnsSection section, const uint8_t* bytes, size_t length);
    void Flush(TnsSection section);
    // Appends a section's part file to the file and removes it.
    void Join(TnsSection section);
    bool AtOffset(size_t headerField);
    void Write(const void* data, size_t length);

    std::wstring m_targetPath;
    std::wstring m_partPath;
    COutFile m_out;
    Section m_sections[kTnsSectionCount];
    bool m_fullLayout = true;
    uint8_t m_header[tns::kHeaderSizeFull] = {};
};

}  // namespace mapclip
