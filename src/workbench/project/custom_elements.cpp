/*
 * Builds and writes the canvas annotations stored in project snapshots. normalizeCustomElements
 * walks a stored list, copies the fields each type uses into an options object and hands it to
 * createCustomElement, which defaults, clamps and cleans every field. Lines and arrows then go
 * through syncLineElementGeometry so their end points, bend and box agree. writeCustomElement
 * emits the stored form through a JsonWriter. The kDefaultSizes table both defines the recognised
 * types and gives each one its default size.
 */
#include "workbench/project/custom_elements.h"

#include "common/json_writer.h"
#include "common/text.h"
#include "workbench/core/constants.h"
#include "workbench/core/loose_values.h"
#include "workbench/domain/text_rules.h"
#include "workbench/project/investigation_paths.h"
#include "workbench/project/snapshot_reads.h"
#include "workbench/project/style_values.h"

#include "common/js_number.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace zarev::wb {

namespace {

// Width and height bounds are applied only when a record is created; a later line geometry sync
// can produce sizes outside them, down to 1.
constexpr double kSizeMin = 20;
constexpr double kSizeMax = 2400;
constexpr std::size_t kTextHtmlMaxLength = 16000;

struct TypeSize {
    std::string_view type;
    double width;
    double height;
};

// The first entry doubles as the fallback, so an unknown type gets the rectangle size.
constexpr TypeSize kDefaultSizes[] = {
    {"rectangle", 130, 82}, {"triangle", 126, 96}, {"circle", 96, 96}, {"line", 190, 40},
    {"arrow", 190, 40},     {"text", 160, 44},     {"image", 180, 116},
};

const TypeSize& defaultSize(std::string_view type) {
    for (const auto& size : kDefaultSizes) {
        if (size.type == type) return size;
    }
    return kDefaultSizes[0];
}

bool isLineType(std::string_view type) { return type == "line" || type == "arrow"; }

// A missing key, a non-number, NaN and an infinite number all give the fallback.
double finiteOr(const boost::json::value* value, double fallback) {
    return reads::isFiniteNumber(value) ? value->to_number<double>() : fallback;
}

// CR LF and lone CR become LF.
std::string normalizeLineEndings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // Skips the LF of a CR LF pair so it yields a single newline; e.g. "a\r\nb\rc" becomes
            // "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string plainText(std::string_view text) {
    std::string out(trimJsWhitespace(normalizeLineEndings(text)));
    // An empty or all-blank text becomes the placeholder "Text", so a text annotation never has an
    // empty label.
    return out.empty() ? std::string("Text") : out;
}

std::string_view normalizeTextAlign(std::string_view value) {
    const std::string lowered = asciiLower(trimJsWhitespace(value));
    if (lowered == "left") return "left";
    if (lowered == "right") return "right";
    // Case and surrounding blanks are ignored; anything other than left or right, including an
    // empty value, gives center.
    return "center";
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Returns a view into kDefaultSizes rather than into the lowered temporary, so the result outlives
// this call; e.g. " Circle " gives "circle".
std::string_view normalizeCustomElementType(std::string_view value) {
    const std::string lowered = asciiLower(trimJsWhitespace(value));
    for (const auto& size : kDefaultSizes) {
        if (size.type == lowered) return size.type;
    }
    return {};
}

std::string sanitizeCustomElementImageSrc(std::string_view value) {
    const std::string_view text = trimJsWhitespace(value);
    if (text.size() > static_cast<std::size_t>(CUSTOM_ELEMENT_IMAGE_MAX_DATA_URL_LENGTH)) return {};
    if (text.size() < 5 || asciiLower(text.substr(0, 5)) != "data:") return {};
    // The marker is searched in a lowered copy so any case matches, and its offset is then applied
    // to the original text.
    const std::size_t marker = asciiLower(text).find(";base64,");
    if (marker == std::string_view::npos) return {};
    // The MIME type is the text between "data:" and the marker; e.g. "data:Image/PNG;base64,..."
    // gives "image/png", which must then be on the allowed list.
    const std::string type = asciiLower(text.substr(5, marker - 5));
    const auto& allowed = CUSTOM_ELEMENT_IMAGE_ALLOWED_MIME_TYPES;
    if (std::find(allowed.begin(), allowed.end(), type) == allowed.end()) return {};
    std::string payload;
    payload.reserve(text.size() - marker);
    // Skips the eight characters of ";base64,". Blanks in the payload are dropped, while any other
    // character outside the base64 set rejects the whole value.
    for (const char c : text.substr(marker + 8)) {
        if (isAsciiSpace(c)) continue;
        if (!isBase64Char(c)) return {};
        payload.push_back(c);
    }
    // A marker followed by nothing, or only by blanks, is rejected.
    if (payload.empty()) return {};
    return "data:" + type + ";base64," + payload;
}

void syncLineElementGeometry(CustomElement& e) {
    // If any end coordinate is not finite, all four are rebuilt as the box diagonal from top-left
    // to bottom-right, using 40 by 20 for a zero or non-finite size; e.g. centre (100, 50) at 190
    // by 40 gives (5, 30) to (195, 70).
    if (!std::isfinite(e.x1) || !std::isfinite(e.y1) || !std::isfinite(e.x2) || !std::isfinite(e.y2)) {
        const double w = std::isfinite(e.width) && e.width != 0 ? e.width : 40;
        const double h = std::isfinite(e.height) && e.height != 0 ? e.height : 20;
        e.x1 = e.x - w / 2;
        e.y1 = e.y - h / 2;
        e.x2 = e.x + w / 2;
        e.y2 = e.y + h / 2;
    }
    // A bend counts only when both coordinates are finite; otherwise both are reset together, so a
    // half-set bend is never kept.
    const bool bend = std::isfinite(e.bendX) && std::isfinite(e.bendY);
    if (!bend) {
        e.bendX = kUnknownNumber;
        e.bendY = kUnknownNumber;
    }
    // The box covers both ends and the bend; e.g. ends (0,0) and (100,0) with bend (50,30) give
    // centre (50,15) and size 100 by 30.
    double left = std::min(e.x1, e.x2), right = std::max(e.x1, e.x2);
    double top = std::min(e.y1, e.y2), bottom = std::max(e.y1, e.y2);
    if (bend) {
        left = std::min(left, e.bendX);
        right = std::max(right, e.bendX);
        top = std::min(top, e.bendY);
        bottom = std::max(bottom, e.bendY);
    }
    e.x = (left + right) / 2;
    e.y = (top + bottom) / 2;
    // Sizes are floored at 1 so a horizontal or vertical line still has a non-empty box.
    e.width = std::max(1.0, right - left);
    e.height = std::max(1.0, bottom - top);
}

CustomElement createCustomElement(std::string_view rawType, double x, double y, const boost::json::object& options,
                                  const CustomElementContext& context) {
    CustomElement e;
    // An unknown or empty type falls back to rectangle rather than failing.
    std::string_view type = normalizeCustomElementType(rawType);
    if (type.empty()) type = "rectangle";
    e.type = std::string(type);
    e.x = std::isfinite(x) ? x : 0;
    e.y = std::isfinite(y) ? y : 0;
    const auto field = [&options](std::string_view key) { return options.if_contains(key); };
    const TypeSize& size = defaultSize(type);
    // A missing or non-finite size takes the type default, and every value is then clamped; e.g.
    // width 5000 becomes 2400.
    e.width = std::clamp(finiteOr(field("width"), size.width), kSizeMin, kSizeMax);
    e.height = std::clamp(finiteOr(field("height"), size.height), kSizeMin, kSizeMax);
    const std::string color = normalizeHexColor(field("strokeColor"));
    // An empty result means the colour was missing or rejected, so the default stroke colour is
    // used.
    e.strokeColor = color.empty() ? std::string(DEFAULT_ELEMENT_STROKE_COLOR) : color;
    const boost::json::value* strokeWidth = field("strokeWidth");
    // Only a missing key takes the default; a present value of any kind goes through
    // normalizeElementStrokeWidth.
    e.strokeWidth = strokeWidth != nullptr ? normalizeElementStrokeWidth(*strokeWidth) : DEFAULT_ELEMENT_STROKE_WIDTH;
    const double fontSize = reads::number(field("fontSize"));
    // Rounded with jsMathRound and then clamped to 8–96; e.g. 200 gives 96, and a missing or
    // non-finite size gives 14.
    e.fontSize = std::isfinite(fontSize) ? static_cast<int>(std::clamp(jsMathRound(fontSize), 8.0, 96.0)) : 14;
    const std::string_view createdAt = reads::text(field("createdAt"));
    // A non-empty stored createdAt is kept verbatim with no format check; otherwise the context
    // clock supplies the time.
    e.createdAt = createdAt.empty() ? reads::nowIsoTimestamp(context.clock) : std::string(createdAt);

    if (type == "text") {
        const std::string_view html = reads::text(field("textHtml"));
        const RichTextCleaner* cleaner = context.richText;
        // This path needs non-blank HTML and a sanitizer. The plain text then comes from the
        // cleaned HTML when a converter exists, else from the stored text.
        if (!trimJsWhitespace(html).empty() && cleaner != nullptr && cleaner->sanitizeTextHtml) {
            e.textHtml = cleaner->sanitizeTextHtml(html);
            e.text = plainText(cleaner->plainTextOfHtml ? cleaner->plainTextOfHtml(e.textHtml)
                                                        : reads::valueText(field("text")));
        } else {
            // Without a cleaner, the HTML is only cut to 16,000 UTF-16 units and is not cleaned.
            e.textHtml = std::string(reads::cutToUtf16Units(html, kTextHtmlMaxLength));
            e.text = plainText(reads::valueText(field("text")));
        }
        e.textAlign = std::string(normalizeTextAlign(reads::text(field("textAlign"))));
    } else if (type == "image") {
        e.imageSrc = sanitizeCustomElementImageSrc(reads::text(field("imageSrc")));
        e.imagePath = normalizeInvestigationRelativePath(reads::text(field("imagePath")));
        e.imageMimeType = asciiLower(trimJsWhitespace(reads::text(field("imageMimeType"))));
        e.imageName = std::string(trimJsWhitespace(reads::text(field("imageName"))));
    } else if (isLineType(type)) {
        // Missing coordinates are marked unknown, so syncLineElementGeometry rebuilds them from
        // the box.
        e.x1 = finiteOr(field("x1"), kUnknownNumber);
        e.y1 = finiteOr(field("y1"), kUnknownNumber);
        e.x2 = finiteOr(field("x2"), kUnknownNumber);
        e.y2 = finiteOr(field("y2"), kUnknownNumber);
        e.bendX = finiteOr(field("bendX"), kUnknownNumber);
        e.bendY = finiteOr(field("bendY"), kUnknownNumber);
        syncLineElementGeometry(e);
    } else if (type == "circle") {
        // Circles are squared on the larger side; e.g. 96 by 120 becomes 120 by 120.
        e.width = e.height = std::max(e.width, e.height);
    }
    return e;
}

std::vector<CustomElement> normalizeCustomElements(const boost::json::value* raw, const CustomElementContext& context) {
    std::vector<CustomElement> out;
    // A missing or non-array value gives an empty list, not an error.
    if (raw == nullptr || !raw->is_array()) return out;
    std::unordered_set<std::string> used;
    for (const auto& item : raw->get_array()) {
        const auto* stored = item.if_object();
        if (stored == nullptr) continue;
        const std::string_view type = normalizeCustomElementType(reads::text(stored->if_contains("type")));
        if (type.empty()) continue;
        // The serial counts only the elements already kept, so skipped items consume no number.
        const std::string serial = std::to_string(out.size() + 1);
        std::string id = cleanLabel(stored->contains("id") ? stored->at("id") : boost::json::value());
        if (id.empty()) id = "el-import-" + serial;
        // A duplicate id gets the serial appended; e.g. a second "a" kept as element 2 becomes
        // "a-2".
        if (used.contains(id)) id += "-" + serial;

        boost::json::object options;
        // Only these keys pass through; x and y go in as arguments, and type-specific fields are
        // added below.
        static constexpr std::string_view kCopied[] = {"width", "height", "strokeColor", "strokeWidth", "fontSize",
                                                       "x1",    "y1",     "x2",          "y2",          "bendX",
                                                       "bendY", "createdAt"};
        for (const std::string_view key : kCopied) {
            if (const auto* value = stored->if_contains(key)) options[key] = *value;
        }
        if (type == "text") {
            const auto* text = stored->if_contains("text");
            // A missing or null text becomes "Text"; any other value is passed on for valueText to
            // render.
            options["text"] = text != nullptr && !text->is_null() ? *text : boost::json::value("Text");
            if (const auto* value = stored->if_contains("textHtml")) options["textHtml"] = *value;
            if (const auto* value = stored->if_contains("textAlign")) options["textAlign"] = *value;
        } else if (type == "image") {
            if (const auto* value = stored->if_contains("imageSrc")) options["imageSrc"] = *value;
            const std::string_view path = reads::text(stored->if_contains("imagePath"));
            // relativePath and mimeType serve as fallbacks when imagePath and imageMimeType are
            // missing or empty.
            options["imagePath"] = path.empty() ? reads::text(stored->if_contains("relativePath")) : path;
            const std::string_view mime = reads::text(stored->if_contains("imageMimeType"));
            options["imageMimeType"] = mime.empty() ? reads::text(stored->if_contains("mimeType")) : mime;
            if (const auto* value = stored->if_contains("imageName")) options["imageName"] = *value;
        }
        const double x = finiteOr(stored->if_contains("x"), 0);
        const double y = finiteOr(stored->if_contains("y"), 0);
        CustomElement element = createCustomElement(type, x, y, options, context);
        // Checked after creation so the cleaned values decide; an invalid data URL with no valid
        // path drops the element.
        if (element.type == "image" && element.imageSrc.empty() && element.imagePath.empty()) continue;
        // createCustomElement assigns no id, so the id is set here and then recorded for the
        // duplicate check.
        element.id = std::move(id);
        used.insert(element.id);
        out.push_back(std::move(element));
    }
    return out;
}

void writeCustomElement(JsonWriter& out, const CustomElement& e) {
    out.beginObject();
    out.key("id").string(e.id);
    out.key("type").string(e.type);
    out.key("x").number(e.x);
    out.key("y").number(e.y);
    out.key("width").number(e.width);
    out.key("height").number(e.height);
    out.key("strokeColor").string(e.strokeColor);
    out.key("strokeWidth").number(e.strokeWidth);
    out.key("fontSize").integer(e.fontSize);
    out.key("text").string(e.text);
    // textHtml is omitted when empty, while text and textAlign are written for every type.
    if (!e.textHtml.empty()) out.key("textHtml").string(e.textHtml);
    out.key("textAlign").string(e.textAlign);
    if (e.type == "image") {
        // Re-normalising the path decides the form: a valid relative path replaces the inline
        // source, otherwise both the source and the raw path are written.
        const std::string path = normalizeInvestigationRelativePath(e.imagePath);
        if (path.empty()) {
            out.key("imageSrc").string(e.imageSrc);
            out.key("imagePath").string(e.imagePath);
        } else {
            out.key("imagePath").string(path);
        }
        out.key("imageMimeType").string(e.imageMimeType);
        out.key("imageName").string(e.imageName);
    }
    out.key("createdAt").string(e.createdAt);
    if (isLineType(e.type)) {
        out.key("x1").number(e.x1);
        out.key("y1").number(e.y1);
        out.key("x2").number(e.x2);
        out.key("y2").number(e.y2);
        // The bend is written only as a pair of finite numbers, matching what
        // syncLineElementGeometry keeps.
        if (std::isfinite(e.bendX) && std::isfinite(e.bendY)) {
            out.key("bendX").number(e.bendX);
            out.key("bendY").number(e.bendY);
        }
    }
    out.endObject();
}

}  // namespace zarev::wb
