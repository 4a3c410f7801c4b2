// The results of the network writer and of its phases: the low 16 bits of
// what Open, AddTile and Finalise return, the values the error file shows.
#pragma once

#include <cstdint>

namespace mapclip {

// Results of the tns writer (low 16 bits).
inline constexpr uint16_t kTnsOk = 0;
inline constexpr uint16_t kTnsCancelled = 1;
inline constexpr uint16_t kTnsNoSource = 0xF05F;
inline constexpr uint16_t kTnsOpenFailed = 0xF05E;
inline constexpr uint16_t kTnsTileMissing = 0xF056;

// Failures of Finalise and its steps (low 16 bits).
inline constexpr uint16_t kTnsProcessFailed = 0xF055;            // ProcessCollectedTile
inline constexpr uint16_t kTnsFinaliseFailed = 0xF054;           // Finalise, anything else
inline constexpr uint16_t kTnsHeaderFailed = 0xF04A;             // WriteHeader
inline constexpr uint16_t kTnsLinksPosition = 0xF041;            // WriteLinks
inline constexpr uint16_t kTnsTrailerFailed = 0xF041;            // WriteTrailer
inline constexpr uint16_t kTnsLinksFailed = 0xF040;              // WriteLinks
inline constexpr uint16_t kTnsNodeAttributesPosition = 0xF037;   // WriteNodeAttributes
inline constexpr uint16_t kTnsNodeAttributesFailed = 0xF036;     // WriteNodeAttributes
inline constexpr uint16_t kTnsPairListsPosition = 0xF02D;        // WritePairLists
inline constexpr uint16_t kTnsPairListsFailed = 0xF02C;          // WritePairLists
inline constexpr uint16_t kTnsTileTablePosition = 0xF023;        // WriteTileTable
inline constexpr uint16_t kTnsTileTableFailed = 0xF022;          // WriteTileTable
inline constexpr uint16_t kTnsBuildReferencesFailed = 0xF019;    // BuildTnsSections
inline constexpr uint16_t kTnsReferencesPosition = 0xF018;       // WriteReferences
inline constexpr uint16_t kTnsReferencesFailed = 0xF017;         // WriteReferences
inline constexpr uint16_t kTnsReferenceStartsPosition = 0xF016;  // WriteReferenceStarts

}  // namespace mapclip
