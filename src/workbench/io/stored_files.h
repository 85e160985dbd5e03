#pragma once
// The Workbench side of the files an investigation keeps: storing bytes into
// the investigation folder, reading them back (also as data URLs), moving the
// inline pictures of image annotations out to stored files and back, writing
// exports through the Host's save dialog, and the file names of packages.
//
// Everything goes through the host commands. Without the Host (no bridge) or
// without an open investigation the helpers answer softly: nothing stored,
// nothing read, nothing exported.

#include "common/base64.h"
#include "host/commands/bridge.h"
#include "workbench/core/state.h"
#include "workbench/project/investigation_paths.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

class WorkbenchScreen;

// The Host's record of a stored file.
struct StoredInvestigationFile {
    std::string path;          // canonical path of the stored file
    std::string relativePath;  // "/"-separated, relative to the investigation folder
    std::string fileName;
    std::string savedAt;       // seconds since 1970 as text
};

// --- Bytes and text -------------------------------------------------------------

// The MIME type of an image file by its extension (any case); `fallback`
// otherwise.
std::string imageMimeTypeForPath(std::string_view path,
                                 std::string_view fallback = "application/octet-stream");

using zarev::decodeBase64;
using zarev::encodeBase64;

// Bytes in whichever form the Host sent them: an array of byte values or a
// (binary) string. Nothing for any other value.
std::optional<std::string> bytesFromJson(const boost::json::value& value);

// A base64 image data URL split into its lower-cased MIME type and decoded
// bytes; nothing when the text is not one ("data:", a type, ";base64,", base64
// characters and white space; letter case ignored).
struct InlineImage {
    std::string mimeType;
    std::string bytes;
};
std::optional<InlineImage> decodeBase64DataUrl(std::string_view src);

// The stored file name of an inline image: the cleaned name (else the id, else
// "image") with every run of characters other than letters, digits, ".", "_"
// and "-" made one "-" and outer "-" removed; the extension of the MIME type
// ("jpg" for image/jpeg, "png" when the subtype has no letters or digits) is
// added unless the name already ends in one.
std::string inlineImageFileName(std::string_view imageName, std::string_view id, std::string_view mimeType);

// --- Package file names -----------------------------------------------------------

// "YYYYMMDD-HHMMSS" (UTC) of milliseconds since 1970.
std::string packageTimestamp(std::int64_t ms);
// The cleaned text lower-cased, every run of characters other than a-z and 0-9
// made one "-", outer "-" removed; empty gives `fallback`.
std::string packageSlug(std::string_view text, std::string_view fallback);
// slug(name, "zarev-investigation") + "-" + timestamp + ".zip".
std::string investigationArchiveFileName(std::string_view investigationName, std::int64_t nowMs);
// slug(name, "zarev-workspace") + "-" + timestamp + ".zarev-workspace.zip".
std::string workspacePackageFileName(std::string_view workspaceName, std::int64_t nowMs);

// --- Host calls -------------------------------------------------------------------

// What a helper answers: `error` holds the Host's sentence when the command
// failed; otherwise `value` is the result (absent when there is none).
template <typename T>
struct HostResult {
    std::optional<T> value;
    std::string error;
    bool failed() const { return !error.empty(); }
};

// Stores `bytes` under `fileName` (trimmed, else "file") as `targetKind`
// (trimmed, else "attachment") in the open investigation. No investigation or
// no Host: no value. The record's relative path comes back normalised and its
// file name defaults to the sent one.
void storeBytesInInvestigationFile(bridge::HostBridge* host, const State& state, std::string bytes,
                                   std::string_view fileName, std::string_view targetKind,
                                   std::function<void(HostResult<StoredInvestigationFile>)> done);

// The bytes of a stored file; no value for a path that does not normalise.
void readInvestigationFileBytes(bridge::HostBridge* host, const State& state, std::string_view relativePath,
                                std::function<void(HostResult<std::string>)> done);

// "data:" + MIME + ";base64," + the bytes; MIME is `fallbackMime` when given,
// else the image type of the extension. Empty text when there is nothing to read.
void readInvestigationAssetAsDataUrl(bridge::HostBridge* host, const State& state, std::string_view relativePath,
                                     std::string_view fallbackMime, std::function<void(HostResult<std::string>)> done);

using AssetLog = std::function<void(std::string_view message)>;

// Loads the stored pictures of image annotations that have a path but no
// source; reads run side by side and a failed one is logged and skipped. When
// any was loaded the image cache is emptied and the canvas redrawn. `done`
// gets the number loaded. Results arriving after the open investigation or
// the active workspace changed are dropped.
void resolveInvestigationImageAssetsForCurrentState(bridge::HostBridge* host, State& state, WorkbenchScreen* screen,
                                                    AssetLog log, std::function<void(int loaded)> done);

// Stores the inline pictures of image annotations (no valid path, a base64
// data URL as source) one after the other as "image" files and points the
// annotations at them. A failed one is logged and skipped. `done` gets the
// number stored.
void externalizeInvestigationImageAssetsForCurrentState(bridge::HostBridge* host, State& state, AssetLog log,
                                                        std::function<void(int stored)> done);

// The outcome of an export: the written path; `canceled` when the analyst
// closed the dialog; `error` when the Host failed. Without the Host: nothing
// written, nothing cancelled, no error.
struct ExportOutcome {
    std::string path;
    bool canceled = false;
    std::string error;
};

// Offers `bytes` through the Host's save dialog, starting in the open
// investigation's export folder for the kind and category.
void exportBytesToInvestigationFile(bridge::HostBridge* host, const State& state, std::string bytes,
                                    std::string_view defaultFileName, std::string_view fileKind,
                                    std::string_view exportCategory, std::function<void(ExportOutcome)> done);
// The same for text, sent as its UTF-8 bytes.
void exportTextToInvestigationFile(bridge::HostBridge* host, const State& state, std::string_view text,
                                   std::string_view defaultFileName, std::string_view fileKind,
                                   std::string_view exportCategory, std::function<void(ExportOutcome)> done);

}  // namespace zarev::wb
