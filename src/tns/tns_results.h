// The statuses of the network writer and of its phases: what Open, AddTile
// and Finalise return, with the values the error file shows.
#pragma once

#include <cstdint>

#include "io/status.h"

namespace mapclip {

// Results of the tns writer.
inline constexpr Status kTnsOk{};
inline constexpr Status kTnsCancelled{1, StatusPlace::kNetwork};
inline constexpr Status kTnsNoSource{0xF05F, StatusPlace::kNetwork};
inline constexpr Status kTnsOpenFailed{0xF05E, StatusPlace::kNetwork};
inline constexpr Status kTnsTileMissing{0xF056, StatusPlace::kNetwork};

// Failures of Finalise and its steps.
inline constexpr Status kTnsProcessFailed{0xF055, StatusPlace::kNetwork};   // ProcessCollectedTile
inline constexpr Status kTnsFinaliseFailed{0xF054, StatusPlace::kNetwork};  // Finalise, anything else
inline constexpr Status kTnsHeaderFailed{0xF04A, StatusPlace::kNetwork};    // WriteHeader
// WriteLinks and WriteTrailer share one code; the phase counter tells them
// apart.
inline constexpr Status kTnsLinksOrTrailerPosition{0xF041, StatusPlace::kNetwork};
inline constexpr Status kTnsLinksFailed{0xF040, StatusPlace::kNetwork};              // WriteLinks
inline constexpr Status kTnsNodeAttributesPosition{0xF037, StatusPlace::kNetwork};   // WriteNodeAttributes
inline constexpr Status kTnsNodeAttributesFailed{0xF036, StatusPlace::kNetwork};     // WriteNodeAttributes
inline constexpr Status kTnsPairListsPosition{0xF02D, StatusPlace::kNetwork};        // WritePairLists
inline constexpr Status kTnsPairListsFailed{0xF02C, StatusPlace::kNetwork};          // WritePairLists
inline constexpr Status kTnsTileTablePosition{0xF023, StatusPlace::kNetwork};        // WriteTileTable
inline constexpr Status kTnsTileTableFailed{0xF022, StatusPlace::kNetwork};          // WriteTileTable
inline constexpr Status kTnsBuildReferencesFailed{0xF019, StatusPlace::kNetwork};    // BuildTnsSections
inline constexpr Status kTnsReferencesPosition{0xF018, StatusPlace::kNetwork};       // WriteReferences
inline constexpr Status kTnsReferencesFailed{0xF017, StatusPlace::kNetwork};         // WriteReferences
inline constexpr Status kTnsReferenceStartsPosition{0xF016, StatusPlace::kNetwork};  // WriteReferenceStarts

}  // namespace mapclip
