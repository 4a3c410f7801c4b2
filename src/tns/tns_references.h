// The third phase of the network writer: the reference lists of the new
// file and the pair lists that name positions in them, built from the model
// of the tile processing, which it only reads.
//
// Every kept link gives two references, one in the list of each of its
// nodes; the lists, node after node, are the reference section. Each list
// is ordered by the node at the other end, references to the same other
// node keep the order they had in the source node's list (then the order of
// the links), so a node that keeps all its references keeps them at the
// positions its pair list names. A pair list is then rebuilt from the
// source list with the positions the references now have.
#pragma once

#include <cstdint>
#include <vector>

#include "tns/tns_model.h"
#include "tns/tns_results.h"
#include "tns/tns_source.h"

namespace mapclip {

// Fills sections from model. counts is the model's list of reference
// counts, handed over (it becomes the reference starts in place). Returns
// kTnsOk, or kTnsBuildReferencesFailed when a failure is raised inside: a
// model that does not agree with itself or with the source, or memory
// exhausted. The lists are built on up to threads threads; the sections
// are the same for any number.
Status BuildTnsSections(const CTnsSource& source, const TnsModel& model, std::vector<uint32_t> counts,
                        TnsSections& sections, unsigned threads = 1);

}  // namespace mapclip
