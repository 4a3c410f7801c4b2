// A small well-formedness check of XML, enough for the pictures mapclip
// draws: one root element, every tag closed in order, attribute values
// quoted, and only the five named entities and character references.
#pragma once

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mapclip::test {

// Empty when text is well-formed, else what is wrong and where.
inline std::string XmlProblem(std::string_view text) {
    // The names of the elements not yet closed, innermost last. An end tag has to match the last
    // one.
    std::vector<std::string> open;
    size_t i = 0, roots = 0;
    auto at = [&](const std::string& what) { return what + " at byte " + std::to_string(i); };
    auto entityOk = [&](size_t amp) {
        // The semicolon may stand at most 10 bytes after the ampersand; for "&amp;" the distance
        // is 4. This keeps a bare ampersand from pairing with a semicolon far away.
        const size_t semi = text.find(';', amp);
        if (semi == std::string_view::npos || semi - amp > 10) return false;
        const std::string_view name = text.substr(amp + 1, semi - amp - 1);
        return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos" ||
               (name.size() > 1 && name[0] == '#');
    };
    // A declaration is accepted only at byte 0. Elsewhere "<?", like "<!", reaches the start tag
    // code, finds no name and is reported.
    if (text.substr(0, 5) == "<?xml") {
        i = text.find("?>");
        if (i == std::string_view::npos) return "the declaration is not closed";
        i += 2;
    }
    while (i < text.size()) {
        const char c = text[i];
        if (c == '&') {
            if (!entityOk(i)) return at("a bad entity");
            // Only the ampersand is stepped over; the rest of the entity then passes as ordinary
            // text.
            ++i;
            continue;
        }
        if (c != '<') {
            if (open.empty() && c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return at("text outside the root");
            ++i;
            continue;
        }
        if (text.substr(i, 2) == "</") {
            const size_t end = text.find('>', i);
            if (end == std::string_view::npos) return at("an end tag that is not closed");
            // The name is everything up to '>', so "</g >" does not close "g".
            const std::string name(text.substr(i + 2, end - i - 2));
            if (open.empty() || open.back() != name)
                return at("</" + name + "> does not close the open element");
            open.pop_back();
            i = end + 1;
            continue;
        }
        // A start tag: name, then attributes name="value".
        size_t p = i + 1;
        while (p < text.size() &&
               (isalnum(static_cast<unsigned char>(text[p])) || text[p] == '-' || text[p] == ':'))
            ++p;
        const std::string name(text.substr(i + 1, p - i - 1));
        if (name.empty()) return at("a tag without a name");
        bool selfClosing = false;
        for (;;) {
            while (p < text.size() && (text[p] == ' ' || text[p] == '\n')) ++p;
            if (p >= text.size()) return at("a tag that is not closed");
            if (text[p] == '>') break;
            if (text.substr(p, 2) == "/>") {
                selfClosing = true;
                // Moves from the slash to the '>', so that both ways out of the loop leave p on
                // the last byte of the tag and p + 1 is where the text goes on.
                ++p;
                break;
            }
            const size_t eq = text.find('=', p);
            if (eq == std::string_view::npos || eq + 1 >= text.size() || text[eq + 1] != '"')
                return at("an attribute without a quoted value in <" + name + ">");
            const size_t close = text.find('"', eq + 2);
            if (close == std::string_view::npos) return at("an attribute value that is not closed");
            // The value is scanned here because the main loop resumes after the whole tag and
            // never sees it.
            for (size_t k = eq + 2; k < close; ++k) {
                if (text[k] == '<') return at("'<' in an attribute value");
                if (text[k] == '&' && !entityOk(k)) return at("a bad entity in an attribute value");
            }
            p = close + 1;
        }
        // An element that starts with nothing open is a root. "<a/><b/>" fails at b, since a
        // self-closing root counts too although it is never pushed.
        if (open.empty() && ++roots > 1) return at("a second root element");
        if (!selfClosing) open.push_back(name);
        i = p + 1;
    }
    if (!open.empty()) return "<" + open.back() + "> is not closed";
    // Reached with 0 roots when the text is empty or holds only white space outside tags.
    if (roots != 1) return "no root element";
    return {};
}

// One element of a picture: its attributes and the text right after its
// start tag (up to the next tag).
struct SvgElement {
    std::map<std::string, std::string> attributes;
    std::string text;
    std::string Attribute(const std::string& name) const {
        const auto it = attributes.find(name);
        return it == attributes.end() ? std::string() : it->second;
    }
    double Number(const std::string& name) const { return std::stod(Attribute(name)); }
};

// The elements of the given name (and, when cls is not empty, that class)
// in text, in order. Attribute values are taken as written.
inline std::vector<SvgElement> ElementsOf(std::string_view text, const std::string& name,
                                          const std::string& cls = {}) {
    std::vector<SvgElement> found;
    const std::string open = "<" + name;
    for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
        size_t p = at + open.size();
        if (p >= text.size() || (text[p] != ' ' && text[p] != '>' && text[p] != '/')) continue;
        SvgElement e;
        while (p < text.size() && text[p] != '>') {
            const size_t eq = text.find("=\"", p);
            const size_t end = text.find('>', p);
            if (eq == std::string_view::npos || eq > end) {
                p = end;
                break;
            }
            size_t nameStart = eq;
            while (nameStart > p && text[nameStart - 1] != ' ') --nameStart;
            const size_t close = text.find('"', eq + 2);
            e.attributes[std::string(text.substr(nameStart, eq - nameStart))] =
                std::string(text.substr(eq + 2, close - eq - 2));
            p = close + 1;
        }
        if (p < text.size() && text[p - 1] != '/') {
            const size_t next = text.find('<', p);
            e.text = std::string(text.substr(p + 1, next - p - 1));
        }
        if (cls.empty() || e.Attribute("class") == cls) found.push_back(std::move(e));
    }
    return found;
}

// The part of text from the start tag that carries id="id" to the end of
// that element (groups nest, so the matching end tag is counted out).
inline std::string_view GroupOf(std::string_view text, const std::string& id) {
    const size_t start = text.find("<g id=\"" + id + "\"");
    if (start == std::string_view::npos) return {};
    int depth = 0;
    for (size_t p = start; p < text.size(); ++p) {
        if (text.substr(p, 3) == "<g " || text.substr(p, 3) == "<g>") ++depth;
        if (text.substr(p, 4) == "</g>" && --depth == 0) return text.substr(start, p + 4 - start);
    }
    return {};
}

// How often needle occurs in text.
inline size_t CountOf(std::string_view text, std::string_view needle) {
    // Matches do not overlap, as the search resumes behind each one: "aa" occurs once in "aaa".
    // The needle must not be empty, because the search would then never advance.
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

}  // namespace mapclip::test
