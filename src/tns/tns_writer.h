// CTnsWriter: writes the cut-out map's .tns network file.
//
// Open opens the source map's .tns file for reading through views of
// bounded size and creates the target file; during
// the tile sweep AddTile records every base tile taken, with the record
// position pairs the base level writer reported for a clipped tile;
// Finalise processes the recorded tiles in order and writes the file
// section by section; Close closes it.
//
// The writer is a front over the parts that do the work: the collector
// (tns_collector.h) gathers the taken tiles into a TnsCollection, the stream
// (tns_stream.h) runs the tile processing beside the sweep, the tile
// processor (tns_tile_processor.h) decides each tile's nodes and links and
// keeps the window of tiles a later tile can still reach, the batch writer
// (tns_batch_writer.h) makes the sections of the tiles that leave the
// window, and the file writer (tns_file_writer.h) writes them to their part
// files and joins them. The front keeps what belongs to the run: the source,
// the progress figures, the message pump and the phase counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "source/map_source.h"
#include "tns/tns_collector.h"
#include "tns/tns_file_writer.h"
#include "tns/tns_format.h"
#include "tns/tns_model.h"
#include "tns/tns_results.h"
#include "tns/tns_source.h"
#include "tns/tns_stream.h"

namespace mapclip {

// The phase counter of the tns finalisation, shown in the error file. It is
// module-wide and outlives the run that set it: the run that failed writes
// its error file after the writer is gone, and nothing resets it. Read it
// through TnsErrorInfo.
extern int32_t m_errorInfo;
inline int32_t TnsErrorInfo() {
    return m_errorInfo;
}

// The host's progress function as the network writer calls it: a figure
// in, false to stop.
using TnsProgress = unsigned char (*)(int32_t figure);

class CTnsWriter {
public:
    // The target path is held in a buffer of this many wide characters,
    // its terminating NUL included.
    static constexpr size_t kMaxPathLength = 1024;

    CTnsWriter();
    ~CTnsWriter();

    CTnsWriter(const CTnsWriter&) = delete;
    CTnsWriter& operator=(const CTnsWriter&) = delete;

    Status Open(const wchar_t* sourcePath, const wchar_t* targetPath, CMapSource* baseSource,
                uint16_t classBound);
    // keptBytes: for a whole tile, how many bytes of the tile's records the
    // base level kept (links that stand for records past them then stand
    // for no record); -1 when the tile was kept entire.
    Status AddTile(uint32_t tileId, bool whole, int32_t count, const int32_t* oldRefs, const int32_t* newRefs,
                   int32_t keptBytes = -1);
    Status Finalise(TnsProgress progress, int32_t firstFigure);
    Status Close();
    const std::wstring& GetTargetPath() const { return m_file.TargetPath(); }
    // Where the file is written, and lies once Finalise completed it, until
    // the run places it at the target path.
    const std::wstring& GetPartPath() const { return m_file.PartPath(); }
    // The part file the network is written to until it is complete, and
    // the part files of its sections (each after the target's path).
    static constexpr const wchar_t* kPartSuffix = CTnsFileWriter::kPartSuffix;
    static constexpr int kSectionParts = CTnsFileWriter::kSectionParts;
    static constexpr const wchar_t* const* kSectionSuffixes = CTnsFileWriter::kSectionSuffixes;
    // True once Open created the target file (until Close).
    bool TargetOpen() const { return m_file.IsOpen(); }

    // The rest of the class is the writer's own.
private:
    void ResetState();
    bool StartStream(unsigned threads, bool moving);

    CMapSource* m_baseSource = nullptr;
    uint16_t m_linkClassLimit = 0;
    // The source, read through views; the caller's thread reads this copy.
    CTnsSource m_source;
    // Shared by the collection and the tile processing.
    CTnsTileFinder m_finder{m_source};

    CTnsCollector m_collector;
    CTnsFileWriter m_file;
    // A section part that could not be created at Open: Finalise reports
    // it.
    TnsStreamFailure m_openFailure;

    bool m_finalised = false;
    // The tile processing as the sweep goes (the last member: it reads the
    // source and the collection and goes first).
    std::unique_ptr<CTnsStream> m_stream;
};

}  // namespace mapclip
