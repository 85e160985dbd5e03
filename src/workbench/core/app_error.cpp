/*
 * Builds AppError values from raw fields, from a code and user message, or from any caught
 * exception, and turns them into status messages. The constructor fills each blank field from the
 * others; normalizeAppError rethrows a pointer to learn its kind, and setStatusForError posts
 * "<context>: <user message>" as a forced, persistent error status.
 */
#include "workbench/core/app_error.h"

#include "workbench/core/loose_values.h"
#include "workbench/core/status_messages.h"

namespace zarev::wb {

AppError::AppError(Fields fields) {
    const std::string givenCode = trimmed(fields.code);
    const std::string givenUserMessage = trimmed(fields.userMessage);
    const std::string givenMessage = trimmed(fields.message);

    // The given message is kept untrimmed when it is not blank, while userMessage falls back to
    // its trimmed form: "  disk full " stays padded as message but becomes "disk full" as
    // userMessage.
    if (!givenMessage.empty()) message = std::move(fields.message);
    else if (!givenUserMessage.empty()) message = givenUserMessage;
    else if (!givenCode.empty()) message = givenCode;
    else message = "Application error";

    code = givenCode.empty() ? std::string(APP_ERROR_CODES.UNKNOWN) : givenCode;
    if (!givenUserMessage.empty()) userMessage = givenUserMessage;
    else if (!givenMessage.empty()) userMessage = givenMessage;
    else userMessage = std::string(APP_ERROR_DEFAULT_USER_MESSAGE);
    detail = trimmed(fields.detail);
    cause = std::move(fields.cause);
    meta = std::move(fields.meta);
}

AppError createAppError(std::string_view code, std::string_view userMessage, AppErrorOptions options) {
    // The user message is passed as both message and userMessage, so what() returns the user
    // message.
    return AppError({std::string(userMessage), std::string(code), std::string(userMessage), std::move(options.detail),
                     std::move(options.cause), std::move(options.meta)});
}

AppError normalizeAppError(const std::exception_ptr& error, std::string_view fallbackCode,
                           std::string_view fallbackMessage) {
    std::string message;
    std::string code;
    std::string detail;
    if (error) {
        try {
            // Rethrowing is how the stored error's type is found; AppError and PlainError must be
            // caught before std::exception, from which both derive.
            std::rethrow_exception(error);
        } catch (const AppError& coded) {
            // An AppError is returned as it is, and the fallbacks are not applied.
            return coded;
        } catch (const PlainError& plain) {
            message = trimmed(plain.what());
            code = trimmed(plain.code());
            detail = plain.detail();
        } catch (const std::exception& other) {
            message = trimmed(other.what());
        } catch (...) {
        }
    }
    if (message.empty()) message = std::string(fallbackMessage);
    if (code.empty()) code = std::string(fallbackCode);
    // The cause is the original pointer, which is null when `error` was empty.
    return AppError({message, std::move(code), message, std::move(detail), error, {}});
}

std::string formatAppErrorStatus(const AppError& error, std::string_view context) {
    const std::string prefix = trimmed(context);
    if (prefix.empty()) return error.userMessage;
    return prefix + ": " + error.userMessage;
}

AppError setStatusForError(StatusMessages& status, const AppError& error, std::string_view context,
                           const StatusForErrorOptions& options) {
    StatusOptions shown;
    shown.tone = StatusTone::Error;
    shown.force = true;
    shown.persist = true;
    shown.durationMs = options.durationMs;
    // A non-blank options.detail is used untrimmed in place of the error's own detail.
    const std::string detail = trimmed(options.detail).empty() ? error.detail : options.detail;
    if (!detail.empty()) shown.detail = {detail};
    shown.code = error.code;
    status.setStatus(formatAppErrorStatus(error, context), shown);
    return error;
}

AppError setStatusForError(StatusMessages& status, const std::exception_ptr& error, std::string_view context,
                           const StatusForErrorOptions& options) {
    return setStatusForError(status, normalizeAppError(error), context, options);
}

}  // namespace zarev::wb
