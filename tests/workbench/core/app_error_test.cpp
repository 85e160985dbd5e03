// Coded errors: creation, normalisation of other errors, the status text and
// how an error is reported.
#include "workbench/core/app_error.h"
#include "workbench/core/status_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zarev::wb {
namespace {

// Wraps any value as a thrown exception, so the tests can hand normalizeAppError an AppError, a
// PlainError, a std::runtime_error or even the plain int 42.
std::exception_ptr thrown(auto error) { return std::make_exception_ptr(error); }

// The cases show each field's fallback: a blank message falls back to the user message, then to
// the code, then to "Application error". The code is trimmed, and a blank code becomes "UNKNOWN".
// The user message is trimmed and falls back to a non-blank given message, then to "Something went
// wrong.".
TEST(AppError, FieldsFallBackInTheirOrder) {
    const struct {
        AppError::Fields given;
        const char* message;
        const char* code;
        const char* userMessage;
    } cases[] = {
        {{"Parse failed", " CSV_PARSE_FAILED ", " Could not read the file. ", "", {}, {}},
         "Parse failed", "CSV_PARSE_FAILED", "Could not read the file."},
        {{"", "CSV_EMPTY", "The file is empty.", "", {}, {}}, "The file is empty.", "CSV_EMPTY", "The file is empty."},
        {{"  ", "CSV_EMPTY", " ", "", {}, {}}, "CSV_EMPTY", "CSV_EMPTY", "Something went wrong."},
        {{"Broke", "", "", "", {}, {}}, "Broke", "UNKNOWN", "Broke"},
        {{}, "Application error", "UNKNOWN", "Something went wrong."},
    };
    // In the third case the message "  " comes out as "CSV_EMPTY" from the code, but the user
    // message still becomes the generic text, not the code.
    for (const auto& c : cases) {
        const AppError error(c.given);
        EXPECT_EQ(error.name, "AppError");
        EXPECT_EQ(error.message, c.message);
        // what() must give the same text as the message field, so code that catches std::exception
        // sees the derived message.
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.userMessage, c.userMessage);
    }
}

// The third argument to createAppError carries detail, cause and meta in that order. The message
// given here also becomes the user message.
TEST(AppError, CreateCarriesDetailCauseAndMeta) {
    const auto cause = thrown(std::runtime_error("disk"));
    const AppError error = createAppError(APP_ERROR_CODES.CSV_TOO_LARGE, "CSV file is too large.",
                                          {"  Limit 25 MB.\n", cause, boost::json::object{{"bytes", 7}}});
    EXPECT_EQ(error.code, "CSV_TOO_LARGE");
    EXPECT_EQ(error.message, "CSV file is too large.");
    EXPECT_EQ(error.userMessage, "CSV file is too large.");
    // The detail is trimmed, including its trailing newline: "  Limit 25 MB.\n" becomes "Limit 25
    // MB.".
    EXPECT_EQ(error.detail, "Limit 25 MB.");
    // The cause is compared as an exception_ptr, so it must be the very pointer that was passed
    // in.
    EXPECT_EQ(error.cause, cause);
    EXPECT_EQ(error.meta.at("bytes").as_int64(), 7);
}

// A thrown AppError passes through with its own code, user message and detail. The fallback code
// and message given here are not used.
TEST(AppError, NormalizeKeepsCodedErrorsAndCodesOtherErrors) {
    const AppError coded = createAppError("VALIDATION_FAILED", "Bad snapshot.", {"key x", nullptr, {}});
    const AppError same = normalizeAppError(thrown(coded), "CSV_IMPORT_FAILED", "Import failed.");
    EXPECT_EQ(same.code, "VALIDATION_FAILED");
    EXPECT_EQ(same.userMessage, "Bad snapshot.");
    EXPECT_EQ(same.detail, "key x");

    // A std::runtime_error whose text is only spaces gives the generic text as both message and
    // user message and the code "UNKNOWN". The original exception is kept as the cause.
    const auto blank = thrown(std::runtime_error("   "));
    const AppError fromBlank = normalizeAppError(blank);
    EXPECT_EQ(fromBlank.userMessage, "Something went wrong.");
    EXPECT_EQ(fromBlank.message, "Something went wrong.");
    EXPECT_EQ(fromBlank.code, "UNKNOWN");
    EXPECT_EQ(fromBlank.cause, blank);

    // A PlainError brings its own code and detail (its third argument), and its trimmed text
    // becomes the user message.
    const AppError withCode = normalizeAppError(thrown(PlainError("Empty CSV file. ", "CSV_EMPTY", "No rows")));
    EXPECT_EQ(withCode.code, "CSV_EMPTY");
    EXPECT_EQ(withCode.userMessage, "Empty CSV file.");
    EXPECT_EQ(withCode.detail, "No rows");

    // A runtime_error has no code, so it takes the fallback code, but its own trimmed text wins
    // over the fallback message.
    const AppError plain = normalizeAppError(thrown(std::runtime_error(" Project file must contain a JSON object. ")),
                                             "VALIDATION_FAILED", "Could not load.");
    EXPECT_EQ(plain.code, "VALIDATION_FAILED");
    EXPECT_EQ(plain.userMessage, "Project file must contain a JSON object.");

    // A thrown value that is not an exception uses both fallbacks. A null exception_ptr gives the
    // generic user message.
    const AppError unknown = normalizeAppError(thrown(42), "CSV_IMPORT_FAILED", "Import failed.");
    EXPECT_EQ(unknown.code, "CSV_IMPORT_FAILED");
    EXPECT_EQ(unknown.userMessage, "Import failed.");
    EXPECT_EQ(normalizeAppError(nullptr).userMessage, "Something went wrong.");
}

// The status text is "<context>: <user message>". An empty or blank context gives the user message
// alone.
TEST(AppError, StatusTextIsTheContextAColonAndTheUserMessage) {
    const AppError error = createAppError("CSV_EMPTY", "The file has no rows.");
    EXPECT_EQ(formatAppErrorStatus(error, "Import error"), "Import error: The file has no rows.");
    EXPECT_EQ(formatAppErrorStatus(error, ""), "The file has no rows.");
    EXPECT_EQ(formatAppErrorStatus(error, "  "), "The file has no rows.");
}

// setStatusForError normalises the exception and shows it as an error toast. The toast's title is
// the context, and its detail lines are the user message followed by the error's detail. It uses
// the persistent duration.
TEST(AppError, SetStatusForErrorShowsAForcedPersistentErrorToast) {
    ManualScheduler scheduler;
    StatusMessages status(scheduler);

    const AppError shown = setStatusForError(
        status, thrown(PlainError("Unsupported delimiter", "CSV_PARSE_FAILED", "Row 3")), "Import error");
    EXPECT_EQ(shown.code, "CSV_PARSE_FAILED");
    ASSERT_EQ(status.toasts().size(), 1u);
    const Toast& toast = status.toasts().back();
    EXPECT_EQ(toast.tone, StatusTone::Error);
    EXPECT_EQ(toast.title, "Import error");
    EXPECT_EQ(toast.detail, (std::vector<std::string>{"Unsupported delimiter", "Row 3"}));
    EXPECT_EQ(toast.code, "CSV_PARSE_FAILED");
    EXPECT_EQ(toast.durationMs, TOAST_PERSIST_DURATION_MS);

    // The caller's detail replaces the error's; a duration replaces the persistent one.
    setStatusForError(status, createAppError("UNKNOWN", "Saved nothing.", {"inner", nullptr, {}}), "",
                      {2500, "See the journal."});
    // With an empty context, the title comes from the user message with its trailing period
    // dropped: "Saved nothing." becomes "Saved nothing".
    const Toast& second = status.toasts().back();
    EXPECT_EQ(second.tone, StatusTone::Error) << "forced, whatever the message reads like";
    EXPECT_EQ(second.title, "Saved nothing");
    // The caller's detail line replaces both the user message and the error's "inner" detail.
    EXPECT_EQ(second.detail, (std::vector<std::string>{"See the journal."}));
    EXPECT_EQ(second.durationMs, 2500);
}

}  // namespace
}  // namespace zarev::wb
