#pragma once
// Coded errors. Where a caller needs a code or a detail line the Workbench
// raises an AppError; validation code elsewhere throws plain errors whose
// message is the text the analyst sees. Either way a failure reaches the analyst
// as one status message: the context, a colon, a space and the user message.

#include <boost/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace zarev::wb {

class StatusMessages;

// The error codes; each code is its own name (APP_ERROR_CODES.CSV_EMPTY is
// "CSV_EMPTY").
struct AppErrorCodes {
    static constexpr std::string_view UNKNOWN = "UNKNOWN";
    static constexpr std::string_view CSV_TOO_LARGE = "CSV_TOO_LARGE";
    static constexpr std::string_view CSV_EMPTY = "CSV_EMPTY";
    static constexpr std::string_view CSV_TOO_MANY_ROWS = "CSV_TOO_MANY_ROWS";
    static constexpr std::string_view CSV_PARSE_FAILED = "CSV_PARSE_FAILED";
    static constexpr std::string_view CSV_MAPPING_INVALID = "CSV_MAPPING_INVALID";
    static constexpr std::string_view CSV_IMPORT_EMPTY = "CSV_IMPORT_EMPTY";
    static constexpr std::string_view CSV_IMPORT_DUPLICATES_ONLY = "CSV_IMPORT_DUPLICATES_ONLY";
    static constexpr std::string_view CSV_IMPORT_FAILED = "CSV_IMPORT_FAILED";
    static constexpr std::string_view PROJECT_TOO_LARGE = "PROJECT_TOO_LARGE";
    static constexpr std::string_view PROJECT_VERSION_UNSUPPORTED = "PROJECT_VERSION_UNSUPPORTED";
    static constexpr std::string_view VALIDATION_FAILED = "VALIDATION_FAILED";
};
inline constexpr AppErrorCodes APP_ERROR_CODES{};

inline constexpr std::string_view APP_ERROR_DEFAULT_USER_MESSAGE = "Something went wrong.";

class AppError : public std::exception {
public:
    struct Fields {
        std::string message;
        std::string code;
        std::string userMessage;
        std::string detail;
        std::exception_ptr cause;
        boost::json::object meta;
    };

    // message: the given message, else the user message, else the code, else
    // "Application error". code: trimmed, "UNKNOWN" when empty. userMessage:
    // trimmed, else the message, else "Something went wrong.". detail: trimmed.
    explicit AppError(Fields fields);

    const char* what() const noexcept override { return message.c_str(); }

    std::string name = "AppError";
    std::string message;
    std::string code;
    std::string userMessage;
    std::string detail;
    std::exception_ptr cause;
    boost::json::object meta;
};

// A plain error: its message is the text for the analyst. It may carry a code
// and a detail line, which normalizeAppError keeps.
class PlainError : public std::runtime_error {
public:
    explicit PlainError(const std::string& message, std::string code = {}, std::string detail = {})
        : std::runtime_error(message), code_(std::move(code)), detail_(std::move(detail)) {}
    const std::string& code() const { return code_; }
    const std::string& detail() const { return detail_; }

private:
    std::string code_;
    std::string detail_;
};

struct AppErrorOptions {
    std::string detail;
    std::exception_ptr cause;
    boost::json::object meta;
};

AppError createAppError(std::string_view code, std::string_view userMessage, AppErrorOptions options = {});

// An AppError unchanged. Any other error becomes one whose message and user
// message are its trimmed message (else `fallbackMessage`), whose code is its
// own code (else `fallbackCode`), whose detail is its own detail and whose
// cause is the error itself. An empty pointer counts as an error without a
// message.
AppError normalizeAppError(const std::exception_ptr& error, std::string_view fallbackCode = APP_ERROR_CODES.UNKNOWN,
                           std::string_view fallbackMessage = APP_ERROR_DEFAULT_USER_MESSAGE);

// "<context>: <user message>", or the user message alone when the context is
// empty.
std::string formatAppErrorStatus(const AppError& error, std::string_view context);

struct StatusForErrorOptions {
    std::optional<std::int64_t> durationMs;
    // Replaces the error's own detail line when not empty.
    std::string detail;
};

// Reports `error` as a forced, persistent error status with its detail and
// code; returns the normalised error.
AppError setStatusForError(StatusMessages& status, const std::exception_ptr& error, std::string_view context,
                           const StatusForErrorOptions& options = {});
AppError setStatusForError(StatusMessages& status, const AppError& error, std::string_view context,
                           const StatusForErrorOptions& options = {});

}  // namespace zarev::wb
