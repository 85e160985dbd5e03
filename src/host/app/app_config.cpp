/*
 * Builds the fixed application configuration and checks it, either on the calling thread or on a
 * dedicated thread with an 8 MiB stack. buildAppConfigOnLargeStack hands a ConfigJob to
 * buildOnThread and joins the thread. It turns a failed thread creation, or any exception from
 * buildAppConfig, into a message on stderr and exit status 1.
 */
#include "host/app/app_config.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pthread.h>
#include <stdexcept>

namespace zarev::host {

namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// The job lives on the caller's stack, which stays valid because the caller joins the thread
// before it reads the job.
struct ConfigJob {
    AppConfig config;
    std::string error;
};

void* buildOnThread(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->config = buildAppConfig();
    } catch (const std::exception& error) {
        job->error = error.what();
        if (job->error.empty()) job->error = "invalid application configuration";
    }
    return nullptr;
}

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace

AppConfig buildAppConfig() {
    AppConfig config;
    config.productName = "Zarev Viewer";
    config.identifier = "app.zarev.viewer";
    config.version = "0.1.0";
    config.windowLabel = "main";
    config.windowTitle = "Zarev Viewer";
    config.initialWidth = 1024;
    config.initialHeight = 720;
    config.minimumWidth = 1024;
    config.minimumHeight = 720;
    config.decorations = false;
    config.updateEndpoint =
        "https://updates.zarev.app/v1/desktop/viewer/update/{{target}}/{{arch}}/{{current_version}}";
    config.documentationUrl = "https://docs.zarev.app/viewer/";

    // An empty label or identifier, or an initial size below the minimum, throws. The values set
    // here, 1024x720 against a 1024x720 minimum, pass.
    if (config.windowLabel.empty() || config.identifier.empty()) {
        throw std::runtime_error("the window label and application identifier are required");
    }
    if (config.minimumWidth > config.initialWidth || config.minimumHeight > config.initialHeight) {
        throw std::runtime_error("the initial window size is below its minimum");
    }
    return config;
}

AppConfig buildAppConfigOnLargeStack() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_t thread;
    // The conditions short-circuit, so a later step is not tried once an earlier one fails, and
    // stop exits at once.
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigThreadStack) != 0 ||
        pthread_create(&thread, &attr, &buildOnThread, &job) != 0) {
        stop("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    // Joining before reading the job makes the thread's writes visible to this thread.
    pthread_join(thread, nullptr);
    if (!job.error.empty()) stop("could not build the Zarev Viewer configuration: " + job.error);
    return job.config;
}

}  // namespace zarev::host
