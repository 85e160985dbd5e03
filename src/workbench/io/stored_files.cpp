/*
 * Moves image and file data between the Workbench state and the Host's investigation folder. Pure
 * helpers pick MIME types, decode JSON byte arrays and data URLs, and build file names for inline
 * images and package archives. The Host calls send JSON arguments, with bytes passed as shared
 * buffers, and answer through callbacks. The resolver loads path-only image elements as data URLs.
 * The externalizer does the reverse: it stores inline data-URL images as files and records their
 * relative paths. Both remember the investigation folder and active workspace at the start and
 * drop results once either has changed.
 */
#include "workbench/io/stored_files.h"

#include "common/text.h"
#include "workbench/domain/text_rules.h"
#include "workbench/project/custom_elements.h"
#include "workbench/workspaces/workbench_context.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

namespace zarev::wb {

namespace {

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}
std::string textMember(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// Host calls that touch the investigation folder need a host and a non-blank investigation path.
// Exports check only the host.
bool bridgeReady(bridge::HostBridge* host, const State& state) {
    return host != nullptr && !trimJsWhitespace(state.io.investigationPath).empty();
}

bool isImageElement(const CustomElement& element) { return element.type == "image"; }

// Elements are looked up again by id after each async step, because the vector may have changed in
// between.
CustomElement* findElement(State& state, const std::string& id) {
    for (auto& element : state.customElements) {
        if (element.id == id) return &element;
    }
    return nullptr;
}

}  // namespace

// --- Bytes and text -------------------------------------------------------------

std::string imageMimeTypeForPath(std::string_view path, std::string_view fallback) {
    // The suffix test is case-insensitive, so "Photo.JPEG" gives "image/jpeg". Any other ending
    // returns `fallback` unchanged.
    const std::string lower = lowerAscii(path);
    const auto endsWith = [&](std::string_view suffix) {
        return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".png")) return "image/png";
    if (endsWith(".jpg") || endsWith(".jpeg")) return "image/jpeg";
    if (endsWith(".webp")) return "image/webp";
    if (endsWith(".gif")) return "image/gif";
    if (endsWith(".svg")) return "image/svg+xml";
    return std::string(fallback);
}

// A JSON string is returned as its raw characters, without decoding. An array must hold only
// numbers from 0 to 255. Integral doubles such as 65.0 count, while 65.5 and non-numbers leave the
// byte at -1 and reject the whole array. An empty array gives an empty string.
std::optional<std::string> bytesFromJson(const boost::json::value& value) {
    if (value.is_string()) return std::string(value.as_string());
    if (!value.is_array()) return std::nullopt;
    std::string bytes;
    bytes.reserve(value.as_array().size());
    for (const auto& item : value.as_array()) {
        std::int64_t byte = -1;
        if (item.is_int64()) byte = item.as_int64();
        else if (item.is_uint64()) byte = static_cast<std::int64_t>(std::min<std::uint64_t>(item.as_uint64(), 256));
        else if (item.is_double() && item.as_double() == static_cast<double>(static_cast<std::int64_t>(item.as_double())))
            byte = static_cast<std::int64_t>(item.as_double());
        if (byte < 0 || byte > 255) return std::nullopt;
        bytes.push_back(static_cast<char>(byte));
    }
    return bytes;
}

std::optional<InlineImage> decodeBase64DataUrl(std::string_view src) {
    const std::string_view text = trimJsWhitespace(src);
    // The scheme, the ";base64," marker and the MIME type are all matched case-insensitively. The
    // marker is found at its first occurrence in the whole text.
    if (text.size() < 5 || lowerAscii(text.substr(0, 5)) != "data:") return std::nullopt;
    const std::size_t marker = lowerAscii(text).find(";base64,");
    if (marker == std::string_view::npos) return std::nullopt;
    const std::string mime = lowerAscii(text.substr(5, marker - 5));
    // A type and a subtype of the characters MIME names use.
    const std::size_t slash = mime.find('/');
    // Needs text on both sides of the slash. Parameters such as ";charset=" before the marker add
    // a ';', which the character check rejects.
    if (slash == std::string::npos || slash == 0 || slash + 1 == mime.size()) return std::nullopt;
    for (std::size_t i = 0; i < mime.size(); ++i) {
        const char c = mime[i];
        if (i == slash) continue;
        if (!isAsciiAlnum(c) && c != '.' && c != '+' && c != '-' && c != '_') return std::nullopt;
    }
    // The payload starts right after the 8-character marker. A payload that does not decode
    // rejects the whole URL.
    auto bytes = decodeBase64(text.substr(marker + 8));
    if (!bytes) return std::nullopt;
    return InlineImage{mime, std::move(*bytes)};
}

// The name falls back from the image name to the id and then to "image". Runs of other characters
// collapse into one '-'. Example: "scan 01" with "image/svg+xml" gives base "scan-01". It has no
// dot, so the subtype letters give "svgxml", and the result is "scan-01.svgxml".
std::string inlineImageFileName(std::string_view imageName, std::string_view id, std::string_view mimeType) {
    std::string source(cleanLabel(imageName));
    if (source.empty()) source = std::string(cleanLabel(id));
    if (source.empty()) source = "image";
    // Letters include the non-ASCII ones; the Host's name rules have the last word.
    std::string base;
    bool inRun = false;
    for (char c : source) {
        const bool keep = isAsciiAlnum(c) || c == '.' || c == '_' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
        if (keep) {
            base.push_back(c);
            inRun = false;
        } else if (!inRun) {
            base.push_back('-');
            inRun = true;
        }
    }
    const auto first = base.find_first_not_of('-');
    // Leading and trailing dashes are trimmed. A base made only of dashes becomes empty and then
    // "image".
    base = first == std::string::npos ? std::string() : base.substr(first, base.find_last_not_of('-') - first + 1);
    if (base.empty()) base = "image";

    const std::size_t dot = base.rfind('.');
    // A name that already ends in a dot and ASCII letters or digits is kept as it is. For example,
    // "My photo!.PNG" becomes "My-photo-.PNG".
    if (dot != std::string::npos && dot + 1 < base.size() &&
        std::all_of(base.begin() + static_cast<std::ptrdiff_t>(dot) + 1, base.end(), isAsciiAlnum)) {
        return base;
    }
    std::string extension;
    const std::string mime = lowerAscii(mimeType);
    // JPEG is spelled "jpg". Other types keep only the lowercase letters and digits of their
    // subtype, and "png" is used when none remain.
    if (mime == "image/jpeg") {
        extension = "jpg";
    } else {
        const std::size_t slash = mime.find('/');
        for (char c : slash == std::string::npos ? std::string() : mime.substr(slash + 1)) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) extension.push_back(c);
        }
        if (extension.empty()) extension = "png";
    }
    return base + "." + extension;
}

// --- Package file names -----------------------------------------------------------

std::string packageTimestamp(std::int64_t ms) {
    using namespace std::chrono;
    // UTC calendar fields in the form YYYYMMDD-HHMMSS. Flooring to whole days keeps the seconds of
    // the day non-negative for times before the epoch. Example: 0 gives "19700101-000000", and
    // -1000 gives "19691231-235959".
    const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(ms)));
    const year_month_day ymd(day);
    const auto secondsOfDay = duration_cast<seconds>(milliseconds(ms) - day.time_since_epoch()).count();
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02u%02u-%02lld%02lld%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(secondsOfDay / 3600), static_cast<long long>(secondsOfDay / 60 % 60),
                  static_cast<long long>(secondsOfDay % 60));
    return text;
}

// Lowercases ASCII letters and digits. Every other run, including non-ASCII bytes, becomes one
// '-', and dashes are trimmed at both ends. Example: "Case #12: Harbor" gives "case-12-harbor". A
// result with no letters or digits returns `fallback` itself.
std::string packageSlug(std::string_view text, std::string_view fallback) {
    std::string source(cleanLabel(text));
    if (source.empty()) source = std::string(fallback);
    std::string slug;
    bool inRun = false;
    for (char c : source) {
        const char lower = asciiLower(c);
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
            slug.push_back(lower);
            inRun = false;
        } else if (!inRun) {
            slug.push_back('-');
            inRun = true;
        }
    }
    const auto first = slug.find_first_not_of('-');
    if (first == std::string::npos) return std::string(fallback);
    return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

std::string investigationArchiveFileName(std::string_view investigationName, std::int64_t nowMs) {
    return packageSlug(investigationName, "zarev-investigation") + "-" + packageTimestamp(nowMs) + ".zip";
}

std::string workspacePackageFileName(std::string_view workspaceName, std::int64_t nowMs) {
    return packageSlug(workspaceName, "zarev-workspace") + "-" + packageTimestamp(nowMs) + ".zarev-workspace.zip";
}

// --- Host calls -------------------------------------------------------------------

void storeBytesInInvestigationFile(bridge::HostBridge* host, const State& state, std::string bytes,
                                   std::string_view fileName, std::string_view targetKind,
                                   std::function<void(HostResult<StoredInvestigationFile>)> done) {
    // Without a host or an investigation path, the callback gets an empty result with no error,
    // right away.
    if (!bridgeReady(host, state)) return done({});
    std::string kind(trimJsWhitespace(targetKind));
    if (kind.empty()) kind = "attachment";
    std::string name(trimJsWhitespace(fileName));
    if (name.empty()) name = "file";
    boost::json::object args{{"investigationPath", std::string(trimJsWhitespace(state.io.investigationPath))},
                             {"targetKind", kind},
                             {"fileName", name}};
    bridge::SharedArguments shared;
    // The bytes travel as a shared buffer beside the JSON arguments and are not embedded in them.
    shared.bytes.emplace_back("bytes", std::make_shared<const std::string>(std::move(bytes)));
    host->invokeShared("zarev_store_investigation_file", std::move(args), std::move(shared),
                 [name, done = std::move(done)](bridge::CommandOutcome outcome) {
                     // A failed call passes on its error. An answer that is not an object, or has
                     // no usable relative path, counts as no file. A missing file name falls back
                     // to the name that was sent.
                     if (!outcome.ok) return done({std::nullopt, outcome.error});
                     if (!outcome.result.is_object()) return done({});
                     const auto& object = outcome.result.as_object();
                     StoredInvestigationFile file;
                     file.relativePath = normalizeInvestigationRelativePath(textMember(object, "relativePath"));
                     if (file.relativePath.empty()) return done({});
                     file.path = textMember(object, "path");
                     file.fileName = textMember(object, "fileName");
                     if (file.fileName.empty()) file.fileName = name;
                     file.savedAt = textMember(object, "savedAt");
                     done({std::move(file), {}});
                 });
}

void readInvestigationFileBytes(bridge::HostBridge* host, const State& state, std::string_view relativePath,
                                std::function<void(HostResult<std::string>)> done) {
    // The path is normalized first, and an empty result ends the call with an empty result and no
    // error.
    const std::string path = normalizeInvestigationRelativePath(relativePath);
    if (path.empty() || !bridgeReady(host, state)) return done({});
    boost::json::object args{{"investigationPath", std::string(trimJsWhitespace(state.io.investigationPath))},
                             {"relativePath", path}};
    host->invoke("zarev_read_investigation_file", std::move(args),
                 [done = std::move(done)](bridge::CommandOutcome outcome) {
                     if (!outcome.ok) return done({std::nullopt, outcome.error});
                     // An answer that is neither a string nor a valid byte array gives no value
                     // and no error.
                     done({bytesFromJson(outcome.result), {}});
                 });
}

void readInvestigationAssetAsDataUrl(bridge::HostBridge* host, const State& state, std::string_view relativePath,
                                     std::string_view fallbackMime, std::function<void(HostResult<std::string>)> done) {
    // A non-blank MIME type from the caller wins. Otherwise it is inferred from the path's
    // extension.
    std::string mime = std::string(trimJsWhitespace(fallbackMime));
    if (mime.empty()) mime = imageMimeTypeForPath(relativePath);
    readInvestigationFileBytes(host, state, relativePath,
                               [mime, done = std::move(done)](HostResult<std::string> read) {
                                   if (read.failed()) return done({std::nullopt, read.error});
                                   // A file that reads as empty or gives no bytes counts as
                                   // success with an empty data URL, so callers must test for
                                   // emptiness.
                                   if (!read.value || read.value->empty()) return done({std::string(), {}});
                                   done({"data:" + mime + ";base64," + encodeBase64(*read.value), {}});
                               });
}

// Requests every image element that has no source but has a normalized path. All reads are started
// together. A shared batch counts the replies, and `done` runs once, after the last one. The state
// is captured by address, so it must outlive every callback.
void resolveInvestigationImageAssetsForCurrentState(bridge::HostBridge* host, State& state, WorkbenchScreen* screen,
                                                    AssetLog log, std::function<void(int loaded)> done) {
    struct Pending {
        std::string id;
        std::string path;
        std::string mime;
    };
    std::vector<Pending> wanted;
    if (bridgeReady(host, state)) {
        for (const auto& element : state.customElements) {
            if (!isImageElement(element) || !element.imageSrc.empty()) continue;
            std::string path = normalizeInvestigationRelativePath(element.imagePath);
            if (!path.empty()) wanted.push_back({element.id, std::move(path), element.imageMimeType});
        }
    }
    // With nothing to load, or no usable host or path, `done` gets 0 straight away.
    if (wanted.empty()) {
        if (done) done(0);
        return;
    }
    struct Batch {
        std::size_t remaining = 0;
        int loaded = 0;
        std::string folder;
        std::optional<WorkspaceId> workspace;
        std::function<void(int)> done;
    };
    auto batch = std::make_shared<Batch>();
    batch->remaining = wanted.size();
    batch->folder = state.io.investigationPath;
    batch->workspace = state.workspaces.activeId;
    batch->done = std::move(done);
    State* target = &state;
    for (const auto& item : wanted) {
        readInvestigationAssetAsDataUrl(
            host, state, item.path, item.mime, [target, screen, log, batch, item](HostResult<std::string> read) {
                State& current = *target;
                const bool samePlace = current.io.investigationPath == batch->folder &&
                                       current.workspaces.activeId == batch->workspace;
                // A failed read is logged even when the folder or workspace has changed since the
                // start.
                if (read.failed() || !read.value || read.value->empty()) {
                    if (log) log("Could not load investigation image asset.");
                } else if (samePlace) {
                    std::string src = sanitizeCustomElementImageSrc(*read.value);
                    CustomElement* element = findElement(current, item.id);
                    // A source that another path has already filled is never overwritten, and
                    // sources rejected by sanitizing are dropped.
                    if (!src.empty() && element != nullptr && element->imageSrc.empty()) {
                        element->imagePath = item.path;
                        element->imageSrc = std::move(src);
                        ++batch->loaded;
                    }
                }
                if (--batch->remaining > 0) return;
                // The image cache is cleared and a render is requested only when the final reply
                // still finds the same folder and workspace.
                if (batch->loaded > 0 && samePlace) {
                    current.ui.elementImageCache.clear();
                    if (screen != nullptr) screen->requestRender(false);
                }
                if (batch->done) batch->done(batch->loaded);
            });
    }
}

namespace {

// Stores inline images one at a time. step() starts one Host call and returns, and that call's
// callback calls step() again. Holding shared_from_this in the callback keeps the run alive
// between calls. The ids are taken up front, and each element is looked up again by id at every
// step.
struct Externalizer : std::enable_shared_from_this<Externalizer> {
    bridge::HostBridge* host;
    State* state;
    AssetLog log;
    std::function<void(int)> done;
    std::vector<std::string> ids;
    std::size_t next = 0;
    int stored = 0;
    std::string folder;
    std::optional<WorkspaceId> workspace;

    bool samePlace() const {
        return state->io.investigationPath == folder && state->workspaces.activeId == workspace;
    }

    void step() {
        while (next < ids.size()) {
            // Once the folder or active workspace differs from the start, the remaining ids are
            // abandoned and the run finishes.
            if (!samePlace()) break;
            CustomElement* element = findElement(*state, ids[next++]);
            // Skips elements that are gone, are not images, or already have a file path. The next
            // line also skips those whose source is not a base64 data URL.
            if (element == nullptr || !isImageElement(*element) ||
                !normalizeInvestigationRelativePath(element->imagePath).empty()) {
                continue;
            }
            auto image = decodeBase64DataUrl(element->imageSrc);
            if (!image) continue;
            const std::string fileName = inlineImageFileName(element->imageName, element->id, image->mimeType);
            const std::string id = element->id;
            const std::string mime = image->mimeType;
            storeBytesInInvestigationFile(
                host, *state, std::move(image->bytes), fileName, "image",
                [self = shared_from_this(), id, mime, fileName](HostResult<StoredInvestigationFile> result) {
                    if (result.failed() || !result.value) {
                        if (self->log) self->log("Could not externalize investigation image asset.");
                    } else if (self->samePlace()) {
                        if (CustomElement* element = findElement(*self->state, id)) {
                            // The stored relative path replaces the inline one, but imageSrc
                            // stays. The name falls back from the Host's answer to the existing
                            // name and then to the generated file name.
                            element->imagePath = result.value->relativePath;
                            std::string name = result.value->fileName;
                            if (name.empty()) name = element->imageName;
                            if (name.empty()) name = fileName;
                            element->imageName = std::move(name);
                            element->imageMimeType = mime;
                            ++self->stored;
                        }
                    }
                    self->step();
                });
            return;
        }
        // `done` is moved out and cleared so it runs at most once, with the number of images
        // stored.
        auto finish = std::move(done);
        done = nullptr;
        if (finish) finish(stored);
    }
};

}  // namespace

void externalizeInvestigationImageAssetsForCurrentState(bridge::HostBridge* host, State& state, AssetLog log,
                                                        std::function<void(int stored)> done) {
    auto run = std::make_shared<Externalizer>();
    run->host = host;
    run->state = &state;
    run->log = std::move(log);
    run->done = std::move(done);
    run->folder = state.io.investigationPath;
    run->workspace = state.workspaces.activeId;
    // Without a host or an investigation path, no ids are collected, and step() reports 0 at once.
    if (bridgeReady(host, state)) {
        for (const auto& element : state.customElements) {
            if (isImageElement(element)) run->ids.push_back(element.id);
        }
    }
    run->step();
}

void exportBytesToInvestigationFile(bridge::HostBridge* host, const State& state, std::string bytes,
                                    std::string_view defaultFileName, std::string_view fileKind,
                                    std::string_view exportCategory, std::function<void(ExportOutcome)> done) {
    // Only a host is needed. A blank investigation path is still sent as an empty string. The
    // default name is "zarev-export".
    if (host == nullptr) return done({});
    std::string name(trimJsWhitespace(defaultFileName));
    if (name.empty()) name = "zarev-export";
    boost::json::object args{{"investigationPath", std::string(trimJsWhitespace(state.io.investigationPath))},
                             {"defaultFileName", name},
                             {"fileKind", std::string(trimJsWhitespace(fileKind))},
                             {"exportCategory", std::string(trimJsWhitespace(exportCategory))}};
    bridge::SharedArguments shared;
    shared.bytes.emplace_back("bytes", std::make_shared<const std::string>(std::move(bytes)));
    host->invokeShared("zarev_export_file", std::move(args), std::move(shared),
                       [done = std::move(done)](bridge::CommandOutcome outcome) {
        ExportOutcome result;
        // An ok answer that is not a string, the chosen path, is read as a canceled dialog.
        if (!outcome.ok) {
            result.error = outcome.error;
        } else if (outcome.result.is_string()) {
            result.path = std::string(outcome.result.as_string());
        } else {
            result.canceled = true;
        }
        done(std::move(result));
    });
}

void exportTextToInvestigationFile(bridge::HostBridge* host, const State& state, std::string_view text,
                                   std::string_view defaultFileName, std::string_view fileKind,
                                   std::string_view exportCategory, std::function<void(ExportOutcome)> done) {
    // The text is copied into a byte string and sent through the byte export unchanged.
    exportBytesToInvestigationFile(host, state, std::string(text), defaultFileName, fileKind, exportCategory,
                                   std::move(done));
}

}  // namespace zarev::wb
