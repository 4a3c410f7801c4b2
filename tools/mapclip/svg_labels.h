// The town labels of a picture, thinned by importance and space: the most
// important towns are labelled first, and a label is drawn only where it
// overlaps no label (nor the dot of a labelled town) placed before it, so
// that a map of thousands of towns stays readable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mapclip::cli {

struct LabelRequest {
    double x = 0, y = 0;  // the town's dot, in picture coordinates
    int importance = 0;   // 0 the most important; ties keep the order given
    double fontSize = 10;
    double dotRadius = 2.5;
    std::string text;  // UTF-8
};

// Where a label goes: its text's anchor point and side.
struct LabelPlace {
    bool placed = false;
    double x = 0, y = 0;     // the text's baseline start (or end, when leftOfDot)
    bool leftOfDot = false;  // text-anchor end
};

// The picture's estimate of a label's width: about 0.56 of the font size
// a character in a sans-serif face.
double LabelWidth(const std::string& text, double fontSize);

// One place for each request, within a picture of width by height (every
// label box lies wholly inside it). Each label tries four places around its
// dot: right above, right below, left above, left below. A request without
// text is never placed.
std::vector<LabelPlace> PlaceLabels(const std::vector<LabelRequest>& requests, double width, double height);

}  // namespace mapclip::cli
