#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/file_writing.h"

namespace calvoro::datatable {

// The output, a new file written where it stands: a table is written into the job's own work
// folder, which no one reads until the engine publishes it. A failure leaves nothing behind.
class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& output);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    void commit();

private:
    [[noreturn]] void fail(int error) const;

    files::NewFile file_;
    std::string name_;
};

// A writers' sink that passes the text on to a file a megabyte at a time, on a thread of
// its own once there is more than a megabyte, so that formatting and the copy into the file
// overlap.
class FileSink {
public:
    explicit FileSink(OutputFile& file);
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    std::string& text() { return current_; }
    void rowDone() {
        if (current_.size() >= kChunk) handOver();
    }
    // Writes what is left and waits for it; throws the file's error, if any.
    void finish();

private:
    static constexpr size_t kChunk = 1 << 20;
    static constexpr size_t kQueued = 4;
    void handOver();
    void run();
    void stop();

    OutputFile& file_;
    std::string current_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pending_;
    std::vector<std::string> spare_;
    bool done_ = false;
    std::exception_ptr failure_;
    std::thread writer_;
};

}  // namespace calvoro::datatable
