/*
 * Runs host commands from JSON lines without a window: each non-blank input line is parsed,
 * checked, dispatched through one CommandDispatcher, and answered with one JSON line. A
 * HeadlessWindow, a ScriptedDialogProvider and the investigation roots are created once and shared
 * by every command of the run, so the dialog answer is reset before each command. Each command is
 * waited for in a local Qt event loop, because the dispatcher delivers outcomes through the GUI
 * thread's event queue.
 */
#include "host/app/host_console.h"

#include "common/json_writer.h"
#include "host/app/app_config_folder.h"
#include "host/app/headless_window.h"
#include "host/app/qt_executor.h"
#include "host/commands/command_dispatcher.h"
#include "host/commands/scripted_dialog_provider.h"

#include <QEventLoop>

#include <istream>
#include <ostream>

namespace zarev::host {

namespace {

// Given to the dialog provider when a line has no "choose" key, so a command that needs a dialog
// fails with this sentence.
constexpr const char* kNoDialog = "no dialog can be shown in the host console";

// Writes {"ok":true,"result":...} for a success and {"ok":false,"error":...} for a failure; the
// other field is left out.
std::string answerLine(const bridge::CommandOutcome& outcome) {
    JsonWriter w;
    w.beginObject().key("ok").boolean(outcome.ok);
    if (outcome.ok) {
        w.key("result").value(outcome.result);
    } else {
        w.key("error").string(outcome.error);
    }
    w.endObject();
    return w.take();
}

}  // namespace

int runHostConsole(std::istream& in, std::ostream& out) {
    AuthorizedInvestigationRoots roots;
    ScriptedDialogProvider dialogs;
    HeadlessWindow window;
    QtExecutor executor;
    CommandDispatcher dispatcher(buildHostCommandTable(), HostServices{roots, dialogs, window, &resolveAppConfigFolder},
                                 executor);

    std::string line;
    // The destroyed flag is checked before the next line is read, so the read loop stops as soon
    // as a command has destroyed the headless window.
    while (!window.destroyed && std::getline(in, line)) {
        // A line of only spaces, tabs or carriage returns gets no answer line.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        bridge::CommandOutcome outcome;
        boost::system::error_code ec;
        boost::json::value request = boost::json::parse(line, ec);
        // Valid JSON that is not an object, such as [1], leaves every field pointer null, so it is
        // reported as a missing command name.
        const boost::json::object* fields = (!ec && request.is_object()) ? &request.get_object() : nullptr;
        const boost::json::value* command = fields ? fields->if_contains("command") : nullptr;
        const boost::json::value* args = fields ? fields->if_contains("args") : nullptr;
        const boost::json::value* choose = fields ? fields->if_contains("choose") : nullptr;
        if (ec) {
            outcome = bridge::CommandOutcome::failure("Host console input is not valid JSON.");
        } else if (command == nullptr || !command->is_string() || (args && !args->is_object() && !args->is_null())) {
            outcome = bridge::CommandOutcome::failure(
                "Host console input must be an object with a command name and an args object.");
        } else if (choose && !choose->is_string() && !choose->is_null()) {
            outcome = bridge::CommandOutcome::failure("Host console choose must be a path or null.");
        } else {
            // The dialog provider keeps its state across commands, so each line sets it anew: no
            // key fails, null cancels, and a string is the chosen path.
            if (choose == nullptr) {
                dialogs.failWith(kNoDialog);
            } else if (choose->is_null()) {
                dialogs.answerWith(std::nullopt);
            } else {
                dialogs.answerWith(std::string(choose->get_string()));
            }
            // The flag covers a callback that runs before invoke returns; otherwise the local loop
            // runs until the callback quits it.
            bool answered = false;
            QEventLoop loop;
            dispatcher.invoke(std::string(command->get_string()),
                              args && args->is_object() ? args->get_object() : boost::json::object{},
                              [&](bridge::CommandOutcome result) {
                                  outcome = std::move(result);
                                  answered = true;
                                  loop.quit();
                              });
            if (!answered) loop.exec();
        }
        // Flushed after every answer so a reader waiting on the pipe sees it at once.
        out << answerLine(outcome) << '\n';
        out.flush();
    }
    return 0;
}

}  // namespace zarev::host
