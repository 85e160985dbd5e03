#pragma once
// Canvas annotations as snapshots store them: the record rules applied to a
// stored annotation, the inline image rule, the list normaliser of a snapshot
// and the stored form of one annotation.

#include "workbench/core/project_records.h"
#include "workbench/core/scheduler.h"

#include <boost/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev {
class JsonWriter;
}

namespace zarev::wb {

// Cleans the rich text of a text annotation and gives its plain text. The
// canvas layer supplies the HTML cleaner; without one the stored rich text is
// kept as it is (cut to 16,000 characters) and the plain text comes from the
// stored `text`.
struct RichTextCleaner {
    std::function<std::string(std::string_view html)> sanitizeTextHtml;
    std::function<std::string(std::string_view cleanHtml)> plainTextOfHtml;
};

struct CustomElementContext {
    const Clock* clock = nullptr;              // time stamp of records without one; system time when null
    const RichTextCleaner* richText = nullptr;
};

// "rectangle", "triangle", "circle", "line", "arrow", "text", "image", or empty.
std::string_view normalizeCustomElementType(std::string_view value);

// "data:<type>;base64,<payload>" when the trimmed text is at most
// CUSTOM_ELEMENT_IMAGE_MAX_DATA_URL_LENGTH characters, names an allowed image
// type (any case; written lower case) and carries a non-empty base64 payload
// (white space inside it removed); else empty.
std::string sanitizeCustomElementImageSrc(std::string_view value);

// A normalised record of `type` (unknown types become "rectangle") at (x, y),
// built from the stored fields in `options`: sizes defaulted per type and
// clamped into 20-2,400, colour, stroke width and font size normalised, text,
// alignment and image fields cleaned, line end points defaulted to the box
// corners and the line geometry synchronised, circles made square. `createdAt`
// keeps a stored time text, else takes the current time.
CustomElement createCustomElement(std::string_view type, double x, double y, const boost::json::object& options,
                                  const CustomElementContext& context = {});

// The end points, bend point, centre and size of a line or arrow brought in
// line with each other.
void syncLineElementGeometry(CustomElement& element);

// The `customElements` of a snapshot: a non-list gives an empty list; elements
// of no known type are dropped; ids are kept unique; image annotations with
// neither an inline source nor a stored path are dropped.
std::vector<CustomElement> normalizeCustomElements(const boost::json::value* raw,
                                                   const CustomElementContext& context = {});

// Writes one annotation in its stored form. An image annotation whose path is a
// valid investigation-relative path is written with that path and without its
// inline source.
void writeCustomElement(JsonWriter& out, const CustomElement& element);

}  // namespace zarev::wb
