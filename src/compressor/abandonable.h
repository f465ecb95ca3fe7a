#pragma once

// Work that a stop must not wait for: picture encoders (x265 and aom through libheif, openjpeg)
// cannot be interrupted, and a large picture keeps them busy for a minute.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/cancellation.h"

namespace calvoro::abandonable {

// Runs work on a thread of its own and waits for its result. Once the token is cancelled the
// caller no longer waits: CancellationError is thrown at once, and the work is left to end alone,
// holding only what it owns (it must capture by value and write nowhere the caller cleans up).
// A process that ends after a stop ends it too.
template <typename Result>
Result run(const CancellationToken& cancellation, std::function<Result()> work) {
    cancellation.throwIfCancelled();
    // Nobody can stop it: nothing to leave behind.
    if (!cancellation.stopToken().stop_possible()) return work();
    struct Outcome {
        std::mutex mutex;
        std::condition_variable_any ended;
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    try {
        std::thread([outcome, work = std::move(work)] {
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(outcome->mutex);
            outcome->result = std::move(result);
            outcome->error = error;
            outcome->done = true;
            outcome->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had (an address-space bound): the memory the work needs is not there either.
        throw std::bad_alloc();
    }
    std::unique_lock lock(outcome->mutex);
    if (!outcome->ended.wait(lock, cancellation.stopToken(), [&] { return outcome->done; })) throw CancellationError();
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->result);
}

}  // namespace calvoro::abandonable
