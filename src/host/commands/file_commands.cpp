// zarev_store_investigation_file, zarev_read_investigation_file, zarev_export_file.
#include "common/text.h"
#include "host/commands/command_table.h"
#include "host/storage/atomic_write.h"
#include "host/storage/export_folders.h"
#include "host/storage/host_error.h"
#include "host/storage/size_text.h"
#include "host/storage/stored_files.h"

namespace zarev::host {

namespace {

// Each byte goes through unsigned char before widening, so a char holding -1 becomes 255 and not a
// huge 64-bit number; the array is reserved up front at one element per byte.
boost::json::value bytesToJson(std::string_view bytes) {
    boost::json::array array;
    array.reserve(bytes.size());
    for (char byte : bytes) array.emplace_back(static_cast<std::uint64_t>(static_cast<unsigned char>(byte)));
    return array;
}

// The dialog's start folder: the export folder of an investigation opened in
// this run, or none. Not being able to offer one is no reason to fail.
std::string exportStartFolder(HostServices& host, const std::string& investigationPath, std::string_view kind,
                              std::string_view category) {
    // Any HostError here, such as an investigation not authorized in this run, only leaves the
    // dialog without a start folder; the export itself goes on.
    try {
        const fs::path root = host.roots.requireAuthorizedRoot(investigationPath);
        if (auto folder = exportFolder(root, kind, category)) return pathText(*folder);
    } catch (const HostError&) {
    }
    return {};
}

// Kind, name and bytes are all checked before any dialog appears, so a bad request never asks the
// user anything; only then is a save path asked for and written.
boost::json::value exportFile(const CommandArgs& args, HostServices& host) {
    const std::string kind(trimWhitespace(args.text("fileKind")));
    // The kind is compared after trimming but with case kept, so " csv " passes while "CSV" fails.
    if (kind != "csv" && kind != "png") fail("Only CSV and PNG exports are supported.");
    const std::string fileName(trimWhitespace(args.text("defaultFileName")));
    if (fileName.empty()) fail("Export file name is required.");
    const std::string& bytes = args.bytes("bytes");
    if (bytes.empty()) fail("Cannot export an empty file.");
    checkSize("Export file", bytes.size(), kExportFileLimit);

    FileDialogRequest request;
    request.title = "Export Zarev Viewer File";
    // The investigation path is trimmed and used only to pick a start folder, and an absent or
    // null exportCategory becomes the empty category.
    request.startFolder = exportStartFolder(host, std::string(trimWhitespace(args.text("investigationPath"))), kind,
                                            args.optionalText("exportCategory").value_or(""));
    request.fileName = fileName;
    request.filterName = kind == "csv" ? "CSV" : "PNG";
    request.extension = kind;
    std::optional<std::string> chosen;
    try {
        chosen = host.dialogs.saveFile(request);
    } catch (const DialogFailure& failure) {
        // A dialog that could not be shown is an error, unlike a cancel, and its reason is kept in
        // the message.
        fail(std::string("Could not open export picker: ") + failure.what());
    }
    // A cancelled dialog answers JSON null and writes nothing.
    if (!chosen) return nullptr;

    // The file may lie anywhere the user chose, inside the investigation or not.
    const fs::path target = withExactExtension(fs::path(*chosen), kind);
    // The path written and returned is the one produced by withExactExtension, not the dialog's
    // raw answer.
    writeFileAtomically(target, bytes, "export");
    return boost::json::string(pathText(target));
}

}  // namespace

void registerFileCommands(CommandTable& table) {
    // Store and read pass the investigation path on as received, together with host.roots, to
    // storeInvestigationFile and readInvestigationFile.
    table.add({"zarev_store_investigation_file",
               {{"investigationPath", ArgKind::Text},
                {"targetKind", ArgKind::Text},
                {"fileName", ArgKind::Text},
                {"bytes", ArgKind::Bytes}},
               RunsOn::Main,
               [](const CommandArgs& args, HostServices& host) -> boost::json::value {
                   return toJson(storeInvestigationFile(host.roots, args.text("investigationPath"),
                                                        args.text("targetKind"), args.text("fileName"),
                                                        args.bytes("bytes")));
               }});
    table.add({"zarev_read_investigation_file",
               {{"investigationPath", ArgKind::Text}, {"relativePath", ArgKind::Text}},
               RunsOn::Main,
               [](const CommandArgs& args, HostServices& host) -> boost::json::value {
                   // File contents go back as a JSON array of numbers 0-255, the same shape the
                   // Bytes argument kind takes in.
                   return bytesToJson(
                       readInvestigationFile(host.roots, args.text("investigationPath"), args.text("relativePath")));
               }});
    // Export is the one worker command in this group because it waits on a save dialog; store and
    // read stay on the main thread.
    table.add({"zarev_export_file",
               {{"investigationPath", ArgKind::Text},
                {"defaultFileName", ArgKind::Text},
                {"fileKind", ArgKind::Text},
                {"exportCategory", ArgKind::OptionalText},
                {"bytes", ArgKind::Bytes}},
               RunsOn::Worker, exportFile});
}

}  // namespace zarev::host
