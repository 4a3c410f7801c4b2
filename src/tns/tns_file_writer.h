// The last phase of the network writer: the new .tns file, written from the
// model and the sections, which it only reads. The file is created when the
// writer is opened, under a part name beside the target, and keeps that name
// when it is complete: the run gives it the target's name once every file of
// the map is complete, so that an earlier cut stays until the new one is
// whole.
//
// The steps write the file's parts in file order. Each section step first
// checks that the file position is where the header says the section
// begins, then builds the section in memory and writes it. Every write is
// checked: a write that falls short ends the step with its failure code,
// like any other failure raised inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "io/out_file.h"
#include "tns/tns_format.h"
#include "tns/tns_model.h"
#include "tns/tns_results.h"
#include "tns/tns_source.h"

namespace mapclip {

// What the file is written from.
struct TnsFileInput {
    const CTnsSource& source;
    const TnsModel& model;
    const TnsSections& sections;
};

class CTnsFileWriter {
public:
    // The part file the network is written to until it is complete.
    static constexpr const wchar_t* kPartSuffix = L".part";

    // Creates the part file beside targetPath; false when it cannot be
    // created (the paths are kept all the same).
    bool Create(const std::wstring& targetPath);
    bool IsOpen() const { return m_out.IsOpen(); }
    // The sections are encoded on up to this many threads (the file is
    // written on the caller's only); the bytes are the same for any number.
    void SetThreads(unsigned threads) { m_threads = threads; }
    const std::wstring& TargetPath() const { return m_targetPath; }
    const std::wstring& PartPath() const { return m_partPath; }
    // Closes the file when it is open; may be called again.
    void Close() { m_out.Close(); }
    // Closes the file and forgets the paths.
    void Reset();

    // The header, from the source header as template and the sizes of the
    // sections; a short-layout file's sections then overwrite the rest of
    // the 240 bytes written.
    Status WriteHeader(const TnsFileInput& in);
    // The reference section, then the reference start section.
    Status WriteReferences(const TnsFileInput& in);
    Status WriteLinks(const TnsFileInput& in);
    Status WriteNodeAttributes(const TnsFileInput& in);
    Status WritePairLists(const TnsFileInput& in);
    Status WriteTileTable(const TnsFileInput& in);
    // The trailer (full layout); then the file is closed, complete under
    // its part name.
    Status WriteTrailer(const TnsFileInput& in);

private:
    class PieceWriter;
    // Stores the entries [from, to) of a section at out.
    using EntryEncoder = std::function<void(size_t from, size_t to, uint8_t* out)>;

    void WriteEntries(size_t count, size_t entrySize, const EntryEncoder& encode);
    Status WriteReferenceStarts(const TnsFileInput& in);
    bool AtOffset(size_t headerField);
    void Write(const void* data, size_t length);

    std::wstring m_targetPath;
    std::wstring m_partPath;
    COutFile m_out;
    unsigned m_threads = 1;
    uint8_t m_header[tns::kHeaderSizeFull] = {};
};

}  // namespace mapclip
