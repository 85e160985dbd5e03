#pragma once
// Status messages. Every part of the Workbench reports what happened through
// setStatus; there is no status bar: a message becomes a toast in the toast
// stack or is dropped. This model decides the tone, whether a toast is shown,
// its title and detail, its place in the stack and its lifetime; the toast
// stack widget draws it.

#include "workbench/core/scheduler.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {

enum class StatusTone { Ready, Info, Success, Warn, Error, Progress };

// "ready", "info", "success", "warn", "error", "progress".
std::string_view statusToneName(StatusTone tone);
// The tone a name stands for; an unknown name reads as info.
StatusTone parseStatusTone(std::string_view name);

// The tone a message implies, by the first rule that matches its lower-cased text.
StatusTone inferStatusTone(std::string_view message);

// Whether a message of `tone` becomes a toast when it is not forced.
bool isToastWorthyStatus(std::string_view message, StatusTone tone);

struct ToastText {
    std::string title;
    std::vector<std::string> detail;  // lines; empty when there is none

    bool operator==(const ToastText&) const = default;
};

// The title and detail a message implies; `tone` is the message's tone.
ToastText describeStatusMessage(std::string_view message, StatusTone tone);

struct StatusOptions {
    std::optional<StatusTone> tone;      // inferred from the message when absent
    bool force = false;                  // show a toast whatever the filter says
    std::string title;                   // replaces the inferred title and detail
    std::vector<std::string> detail;     // lines added below the inferred detail
    std::optional<std::int64_t> durationMs;
    bool persist = false;
    bool busy = false;
    std::string code;                    // error code of a coded error
};

inline constexpr std::int64_t TOAST_MAX_VISIBLE = 3;
inline constexpr std::int64_t TOAST_MIN_DURATION_MS = 1100;
inline constexpr std::int64_t TOAST_PERSIST_DURATION_MS = 9000;
inline constexpr std::int64_t TOAST_ERROR_DURATION_MS = 7000;
inline constexpr std::int64_t TOAST_DEFAULT_DURATION_MS = 4200;
inline constexpr std::int64_t TOAST_LEAVE_MS = 210;

inline constexpr std::string_view TOAST_CLOSE_LABEL = "Close notification";

struct Toast {
    std::int64_t id = 0;
    StatusTone tone = StatusTone::Info;
    std::string title;
    std::vector<std::string> detail;
    std::string code;
    std::int64_t durationMs = 0;
    bool leaving = false;  // dismissed; removed TOAST_LEAVE_MS later
    // Errors are announced assertively, every other toast politely.
    bool assertive() const { return tone == StatusTone::Error; }
};

class StatusMessages {
public:
    using Listener = std::function<void()>;

    // `toastCounter` is `state.ui.toastCounter`, raised by one for every toast
    // shown; without it the model keeps its own count.
    explicit StatusMessages(Scheduler& scheduler, std::int64_t* toastCounter = nullptr);
    ~StatusMessages();
    StatusMessages(const StatusMessages&) = delete;
    StatusMessages& operator=(const StatusMessages&) = delete;

    // Reports a status. Returns the id of the toast it shows, 0 when the
    // message is dropped.
    std::int64_t setStatus(std::string_view message, const StatusOptions& options = {});

    // The close button or the lifetime timer: marks the toast as leaving and
    // removes it TOAST_LEAVE_MS later. A toast already leaving is left alone.
    void dismiss(std::int64_t toastId);

    // The toasts on screen, oldest first (the newest is drawn on top).
    const std::vector<Toast>& toasts() const { return toasts_; }

    // Called after every change of toasts(). Returns a handle for removeListener.
    std::size_t addListener(Listener listener);
    void removeListener(std::size_t handle);

private:
    struct Timers {
        std::int64_t toastId;
        TimerId lifetime = 0;
        TimerId leave = 0;
    };

    // Marks a toast as leaving and schedules its removal; false when it was
    // gone or leaving already.
    bool startLeaving(std::int64_t toastId);
    void remove(std::int64_t toastId);
    void notify();
    Timers* timersOf(std::int64_t toastId);

    Scheduler& scheduler_;
    std::int64_t ownCounter_ = 0;
    std::int64_t* counter_;
    std::vector<Toast> toasts_;
    std::vector<Timers> timers_;
    std::vector<std::pair<std::size_t, Listener>> listeners_;
    std::size_t nextListener_ = 1;
};

}  // namespace zarev::wb
