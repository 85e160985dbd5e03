/*
 * Runs the desktop app's package commands: exporting the open investigation as an archive,
 * exporting the current workspace as a package, and importing a workspace package into the open
 * investigation. Each command first needs a host bridge, and the workspace commands also need an
 * open investigation path. It then shows a progress status, invokes a host command and reports the
 * outcome through the context's status setter. Investigation export first saves silently through
 * InvestigationSession, and workspace export first externalizes image assets and serializes the
 * state. Every path ends by calling done, when set, with whether the command succeeded.
 */
#include "workbench/io/package_commands.h"

#include "workbench/core/state.h"
#include "workbench/core/status_messages.h"
#include "workbench/io/investigation_session.h"
#include "workbench/io/stored_files.h"
#include "workbench/project/project_snapshot.h"
#include "workbench/workspaces/workbench_context.h"
#include "workbench/workspaces/workspace_session.h"
#include "workbench/workspaces/workspace_titles.h"

#include <iostream>

namespace zarev::wb {

namespace {

// Yields an empty string when the key is missing or its value is not a string, so absent host
// record fields read as empty rather than throwing.
std::string textMember(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

}  // namespace

PackageCommands::PackageCommands(WorkbenchContext& context, WorkspaceSession& workspaces,
                                 InvestigationSession& investigation, bridge::HostBridge* host)
    : context_(context), workspaces_(workspaces), investigation_(investigation), host_(host) {}

// Without a status setter on the context, messages are dropped. Warnings set the warn tone and the
// force flag, and other messages keep the default options.
void PackageCommands::status(std::string_view message, bool warning) {
    if (!context_.setStatus) return;
    StatusOptions options;
    if (warning) {
        options.tone = StatusTone::Warn;
        options.force = true;
    }
    context_.setStatus(message, options);
}

// Progress messages are marked busy and persistent.
void PackageCommands::progress(std::string_view message) {
    if (!context_.setStatus) return;
    StatusOptions options;
    options.tone = StatusTone::Progress;
    options.busy = true;
    options.persist = true;
    context_.setStatus(message, options);
}

// Without a host the command fails at once with a status, and no save is attempted.
void PackageCommands::exportCurrentInvestigationPackage(Done done) {
    if (host_ == nullptr) {
        status("Investigation export is available in the desktop app.");
        if (done) done(false);
        return;
    }
    progress("Preparing investigation export...");
    SaveInvestigationOptions save;
    save.silent = true;
    save.requireOpen = true;
    // requireOpen makes the save do nothing when no investigation is open instead of creating one.
    // So a failed save or an empty path afterwards both end as "canceled".
    investigation_.saveCurrentInvestigation(save, [this, done](bool saved) {
        State& state = context_.state;
        if (!saved || state.io.investigationPath.empty()) {
            status("Investigation export canceled.");
            if (done) done(false);
            return;
        }
        boost::json::object args{
            {"investigationPath", state.io.investigationPath},
            {"defaultFileName", investigationArchiveFileName(state.io.investigationName, context_.scheduler.now())}};
        host_->invoke("zarev_export_investigation_archive", std::move(args),
                      [this, done](bridge::CommandOutcome outcome) {
                          // A failed command reports its error, and a string result is the written
                          // location. Any other successful result counts as the analyst canceling,
                          // and done(false) follows.
                          if (!outcome.ok) {
                              status("Investigation export failed: " + outcome.error);
                          } else if (outcome.result.is_string()) {
                              status("Investigation exported to " + std::string(outcome.result.as_string()) + ".");
                              if (done) done(true);
                              return;
                          } else {
                              status("Investigation export canceled.");
                          }
                          if (done) done(false);
                      });
    });
}

void PackageCommands::exportCurrentWorkspacePackage(Done done) {
    State& state = context_.state;
    if (host_ == nullptr) {
        status("Workspace package export is available in the desktop app.");
        if (done) done(false);
        return;
    }
    if (state.io.investigationPath.empty()) {
        status("Open or create an investigation before exporting a workspace.", true);
        if (done) done(false);
        return;
    }
    // Image assets are externalized before serializing, and their log lines go to stderr with a
    // prefix. The callback's int argument is not used.
    externalizeInvestigationImageAssetsForCurrentState(
        host_, state, [](std::string_view message) { std::cerr << "[Zarev investigation] " << message << '\n'; },
        [this, done](int) {
            // State is read again from the context because this callback runs after an
            // asynchronous host step. The investigation path is therefore checked a second time
            // below, since it may have emptied meanwhile.
            State& current = context_.state;
            std::string snapshot;
            // A serialization exception becomes a failure status and done(false), and no host
            // command is sent.
            try {
                snapshot = serializePackageSnapshot(current, context_.project);
            } catch (const std::exception& error) {
                status(std::string("Workspace export failed: ") + error.what());
                if (done) done(false);
                return;
            }
            if (current.io.investigationPath.empty()) {
                status("Open or create an investigation before exporting a workspace.", true);
                if (done) done(false);
                return;
            }
            progress("Preparing workspace export...");
            const std::string title = currentWorkspaceDisplayName(current);
            boost::json::object args{{"investigationPath", current.io.investigationPath},
                                     {"defaultFileName", workspacePackageFileName(title, context_.scheduler.now())},
                                     {"title", title},
                                     {"snapshot", std::move(snapshot)}};
            host_->invoke("zarev_export_workspace_archive", std::move(args),
                          [this, done](bridge::CommandOutcome outcome) {
                              // Same outcome rules as the investigation export: error, a string
                              // path for success, anything else canceled.
                              if (!outcome.ok) {
                                  status("Workspace export failed: " + outcome.error);
                              } else if (outcome.result.is_string()) {
                                  status("Workspace exported to " + std::string(outcome.result.as_string()) + ".");
                                  if (done) done(true);
                                  return;
                              } else {
                                  status("Workspace export canceled.");
                              }
                              if (done) done(false);
                          });
        });
}

void PackageCommands::importWorkspacePackage(Done done) {
    State& state = context_.state;
    if (host_ == nullptr) {
        status("Workspace package import is available in the desktop app.");
        if (done) done(false);
        return;
    }
    if (state.io.investigationPath.empty()) {
        status("Open or create an investigation before importing a workspace.", true);
        if (done) done(false);
        return;
    }
    // The host command receives only the investigation path, and the host returns the chosen
    // package's record.
    progress("Opening workspace package...");
    host_->invoke(
        "zarev_import_workspace_archive", {{"investigationPath", state.io.investigationPath}},
        [this, done](bridge::CommandOutcome outcome) {
            if (!outcome.ok) {
                status("Workspace import failed: " + outcome.error);
                if (done) done(false);
                return;
            }
            // A successful outcome without an object result is treated as a cancel.
            if (!outcome.result.is_object()) {
                status("Workspace import canceled.");
                if (done) done(false);
                return;
            }
            const auto& record = outcome.result.as_object();
            // Title, fileName and snapshot are read with textMember, so a missing field becomes an
            // empty string.
            const std::string title = textMember(record, "title");
            OpenWorkspaceSnapshotOptions options;
            options.titleHint = title;
            options.fileName = textMember(record, "fileName");
            // Opening is silent, so only a successful import reports a status here. A failed open
            // just passes false to done.
            options.silent = true;
            // An exception thrown while starting the open is reported and ends with done(false).
            // Results from the open's own callback go to done directly.
            try {
                workspaces_.openWorkspaceSnapshotAsNewWorkspace(
                    std::string_view(textMember(record, "snapshot")), options, [this, title, done](bool opened) {
                        if (opened) status("Imported workspace " + quoteProjectName(title) + ".");
                        if (done) done(opened);
                    });
            } catch (const std::exception& error) {
                status(std::string("Workspace import failed: ") + error.what());
                if (done) done(false);
            }
        });
}

}  // namespace zarev::wb
