/*
 * Turns GeoJSON text into the flat list of rings that a region is made of. LooksLikeGeoJson only
 * peeks at the first character, to choose the reader for a text; ParseGeoJsonRegion builds the
 * JSON tree under a depth limit and hands it to CGeoJsonReader. The reader walks down from
 * collection to feature, geometry, polygon, ring and position, and appends each ring that passes
 * its checks to the caller's list. A step that finds a fault writes the message and returns false,
 * and its callers pass that false straight up, so the first fault ends the walk.
 */
#include "mapclip/geojson_region.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "mapclip/text.h"

namespace mapclip::cli {
namespace {

using Json = nlohmann::json;

// Thrown by the parser's callback to stop at a document nested too deep.
struct TooDeep {};

// A JSON value as a message shows it, cut short when long.
std::string Shown(const Json& value) {
    std::string text = value.dump();
    // A dump of 41 bytes keeps 37 and gains three dots, 40 in all; one of exactly 40 bytes stays
    // whole.
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

// Holds references only, so the name, the ring list and the error text must outlive the reader.
// The where argument of its methods is the path walked so far, empty at the root of the document,
// and serves only for messages.
class CGeoJsonReader {
public:
    CGeoJsonReader(const std::string& name, std::vector<Ring>& rings, std::string& error)
        : m_name(name), m_rings(rings), m_error(error) {}

    bool Document(const Json& doc) {
        if (!doc.is_object())
            return Fail("",
                        "the document is " + Shown(doc) +
                            ", not a GeoJSON object (Polygon, MultiPolygon, Feature or FeatureCollection)");
        if (!Object(doc, "")) return false;
        // An empty "features" array gets this far without a fault, since its loop has nothing to
        // refuse; the other ways down demand at least one ring.
        if (m_rings.empty()) return Fail("", "holds no polygon, so there is no region");
        return true;
    }

private:
    // Returns false in every case, so that a caller can tell the fault and leave in one statement.
    bool Fail(const std::string& where, const std::string& what) {
        m_error = m_name + ": " + (where.empty() ? std::string() : where + ": ") + what;
        return false;
    }
    // At the root the member stands alone ("features"); below it a dot joins them, so
    // "features[1]" and "geometry" give "features[1].geometry".
    static std::string Member(const std::string& where, const char* member) {
        return where.empty() ? std::string(member) : where + "." + member;
    }
    static std::string Index(const std::string& where, size_t k) {
        return where + "[" + std::to_string(k) + "]";
    }

    // The object's "type", or false with the fault told.
    bool TypeOf(const Json& object, const std::string& where, std::string& type) {
        const auto it = object.find("type");
        if (it == object.end()) return Fail(where, "the object has no \"type\"");
        if (!it->is_string()) return Fail(where, "the \"type\" is " + Shown(*it) + ", not a text");
        type = it->get<std::string>();
        return true;
    }

    // Called for the document's root only. The members of a FeatureCollection must be of type
    // Feature, so collections cannot nest and the walk's depth is fixed.
    bool Object(const Json& object, const std::string& where) {
        std::string type;
        if (!TypeOf(object, where, type)) return false;
        if (type == "FeatureCollection") {
            const auto features = object.find("features");
            if (features == object.end() || !features->is_array())
                return Fail(where, "a FeatureCollection needs an array \"features\"");
            for (size_t k = 0; k < features->size(); ++k) {
                const Json& feature = (*features)[k];
                const std::string at = Index(Member(where, "features"), k);
                if (!feature.is_object()) return Fail(at, "a feature is an object, not " + Shown(feature));
                std::string featureType;
                if (!TypeOf(feature, at, featureType)) return false;
                if (featureType != "Feature")
                    return Fail(
                        at, "the features of a FeatureCollection are of type Feature, not " + featureType);
                if (!Feature(feature, at)) return false;
            }
            return true;
        }
        if (type == "Feature") return Feature(object, where);
        return Geometry(object, type, where);
    }

    bool Feature(const Json& feature, const std::string& where) {
        const auto geometry = feature.find("geometry");
        if (geometry == feature.end()) return Fail(where, "the feature has no \"geometry\"");
        const std::string at = Member(where, "geometry");
        // GeoJSON allows a feature without a place, but here one such feature refuses the whole
        // document rather than being passed over.
        if (geometry->is_null())
            return Fail(at, "the feature's geometry is null; a region needs a Polygon or MultiPolygon");
        if (!geometry->is_object()) return Fail(at, "a geometry is an object, not " + Shown(*geometry));
        std::string type;
        if (!TypeOf(*geometry, at, type)) return false;
        return Geometry(*geometry, type, at);
    }

    // The type is compared exactly, so "polygon" counts as unknown. Known types that bound no area
    // get a message of their own; Feature and FeatureCollection arrive here only as the geometry
    // of a feature, where they have no place. The hint about them is therefore given at the root
    // alone.
    bool Geometry(const Json& geometry, const std::string& type, const std::string& where) {
        const bool polygon = type == "Polygon", multi = type == "MultiPolygon";
        if (!polygon && !multi) {
            if (type == "Point" || type == "MultiPoint" || type == "LineString" ||
                type == "MultiLineString" || type == "GeometryCollection" || type == "Feature" ||
                type == "FeatureCollection")
                return Fail(where, "a " + type + " is no region here; expected a Polygon or MultiPolygon" +
                                       (where.empty() ? " (or a Feature or FeatureCollection of them)" : ""));
            return Fail(where, "the type " + QuotedInput(type) +
                                   " is no GeoJSON type; expected Polygon, MultiPolygon, Feature or "
                                   "FeatureCollection");
        }
        const auto coordinates = geometry.find("coordinates");
        const std::string at = Member(where, "coordinates");
        if (coordinates == geometry.end()) return Fail(where, "the " + type + " has no \"coordinates\"");
        if (polygon) return Polygon(*coordinates, at);
        if (!coordinates->is_array() || coordinates->empty())
            return Fail(at, "a MultiPolygon's coordinates are a non-empty array of polygons, not " +
                                Shown(*coordinates));
        // A MultiPolygon nests one level deeper than a Polygon: coordinates[2][0] is the outline
        // of its third polygon, where a Polygon has its outline at coordinates[0].
        for (size_t k = 0; k < coordinates->size(); ++k) {
            if (!Polygon((*coordinates)[k], Index(at, k))) return false;
        }
        return true;
    }

    // A polygon's coordinates: its outline, then its holes.
    bool Polygon(const Json& coordinates, const std::string& where) {
        if (!coordinates.is_array() || coordinates.empty())
            return Fail(where,
                        "a polygon's coordinates are a non-empty array of rings, not " + Shown(coordinates));
        // Outline and holes go into the list alike, and whether a hole lies within its outline is
        // not checked. Under the odd-crossings rule a ring outside it adds area instead of cutting
        // any.
        for (size_t k = 0; k < coordinates.size(); ++k) {
            if (!RingOf(coordinates[k], Index(where, k))) return false;
        }
        return true;
    }

    // Reads one ring and appends it only once all its positions and the ring as a whole have
    // passed. An empty array gets through the loop and is left to FromRings to judge.
    bool RingOf(const Json& positions, const std::string& where) {
        if (!positions.is_array())
            return Fail(where, "a ring is an array of positions, not " + Shown(positions));
        Ring ring;
        ring.reserve(positions.size());
        for (size_t k = 0; k < positions.size(); ++k) {
            HostPoint p;
            if (!Position(positions[k], where, k, p)) return false;
            ring.push_back(p);
        }
        // The ring alone answers for what is wrong with it: too few
        // points, all on one line, or a border that cancels itself.
        CRegion alone;
        std::string problem;
        // The region built here is thrown away; only the verdict counts, and checking ring by ring
        // lets the message name the place. FromRings gets a copy, so the ring is still whole when
        // it is moved into the list.
        if (!CRegion::FromRings({ring}, alone, problem)) return Fail(where, problem);
        m_rings.push_back(std::move(ring));
        return true;
    }

    // Fills p only when both coordinates pass. A third element is accepted but not read.
    bool Position(const Json& position, const std::string& ringWhere, size_t k, HostPoint& p) {
        if (!position.is_array() || position.size() < 2 || position.size() > 3)
            return Fail(Index(ringWhere, k),
                        "a position is [x, y] (an altitude may follow), not " + Shown(position));
        int64_t values[2];
        for (size_t axis = 0; axis < 2; ++axis) {
            const Json& v = position[axis];
            const std::string at = Index(Index(ringWhere, k), axis);
            if (!v.is_number()) return Fail(at, "the coordinate " + Shown(v) + " is not a number");
            // Whole numbers written with a fraction (1250.0) are taken.
            const double d = v.is_number_float() ? v.get<double>() : 0;
            // 1250.0 equals its floor and passes, 1250.5 does not. Integers skip this test and
            // never go through a double, which cannot hold every whole number above 2^53.
            if (v.is_number_float() && d != std::floor(d))
                return Fail(at,
                            "the coordinate " + Shown(v) + " is not a whole number (host coordinates are)");
            // The parser stores whole numbers from zero up as unsigned, negative ones as signed,
            // and those with a fraction or exponent as double. The unsigned test must come first,
            // because is_number_integer is true for unsigned values too: 18446744073709551615 read
            // as int64_t would become -1 and pass.
            const bool inRange = v.is_number_unsigned()  ? v.get<uint64_t>() <= kMaxHostCoordinate
                                 : v.is_number_integer() ? v.get<int64_t>() >= -kMaxHostCoordinate &&
                                                               v.get<int64_t>() <= kMaxHostCoordinate
                                                         : std::fabs(d) <= kMaxHostCoordinate;
            if (!inRange)
                return Fail(at, "the coordinate " + Shown(v) +
                                    " lies outside the host coordinate range (at most " +
                                    std::to_string(kMaxHostCoordinate) + " either way)");
            // Must follow the range check, since casting a double that int64_t cannot hold is
            // undefined.
            values[axis] = v.is_number_float() ? static_cast<int64_t>(d) : v.get<int64_t>();
        }
        p = HostPoint{values[0], values[1]};
        return true;
    }

    const std::string& m_name;
    std::vector<Ring>& m_rings;
    std::string& m_error;
};

}  // namespace

// Text that is empty or all white space gives false, and so does a JSON array, since only an
// object can be GeoJSON.
bool LooksLikeGeoJson(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        return c == '{';
    }
    return false;
}

// Clears rings first. After a fault further on, rings may still hold those read before it, so the
// list counts only when the result is true.
bool ParseGeoJsonRegion(std::string_view text, const std::string& name, std::vector<Ring>& rings,
                        std::string& error) {
    rings.clear();
    Json doc;
    try {
        // The callback stops a document that nests deeper than any region
        // does before it is built (the parser would hold every level).
        doc = Json::parse(text.begin(), text.end(), [](int depth, Json::parse_event_t, Json&) {
            // TooDeep is no Json::exception, so it passes the first handler below and gets its own
            // message.
            if (depth > kMaxGeoJsonDepth) throw TooDeep{};
            return true;
        });
    } catch (const Json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 2, column 5: ...", or
        // a number too large for a double.
        std::string what = e.what();
        const size_t at = what.find("] ");
        if (what.starts_with("[json.exception.") && at != std::string::npos) what = what.substr(at + 2);
        error = name + ": not valid JSON: " + ValidUtf8(what);
        return false;
    } catch (const TooDeep&) {
        error = name + ": nested deeper than " + std::to_string(kMaxGeoJsonDepth) +
                " levels, which no GeoJSON region is";
        return false;
    }
    CGeoJsonReader reader(name, rings, error);
    return reader.Document(doc);
}

}  // namespace mapclip::cli
