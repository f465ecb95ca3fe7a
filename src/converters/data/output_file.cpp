/*
 * Writes a table's text into a new file. OutputFile turns each failed create, write or commit into
 * a system_error that names the file. FileSink collects text in one-megabyte chunks; a writer
 * thread, started with the first full chunk, copies them into the file while the caller keeps
 * formatting. The caller appends to text(), calls rowDone after each row and calls finish at the
 * end. The mutex guards the queue, the spare buffers, done_ and failure_.
 */
#include "converters/data/output_file.h"

#include <cerrno>
#include <system_error>

#include "core/file_writing.h"
#include "core/text_util.h"

namespace calvoro::datatable {

// An empty write is made at once, so a file that can't be written is reported before any text is
// formatted.
OutputFile::OutputFile(const std::filesystem::path& output) : file_(output), name_(lastPathComponent(output)) {
    // A file already at the output's path is never written over, nor removed on failure.
    if (!file_.write(nullptr, 0)) fail(errno);
}

void OutputFile::fail(int error) const {
    // A failure that left errno at 0 is reported as EIO, so the error always carries a code.
    throw std::system_error(error ? error : EIO, std::generic_category(),
                            "The file \u201C" + name_ + "\u201D couldn\u2019t be saved");
}

void OutputFile::write(std::string_view bytes) {
    // errno is cleared first so that an error from an earlier call isn't reported for this one.
    errno = 0;
    if (!file_.write(bytes.data(), bytes.size())) fail(errno);
}

void OutputFile::commit() {
    errno = 0;
    if (!file_.commit()) fail(errno);
}

FileSink::FileSink(OutputFile& file) : file_(file) {}

FileSink::~FileSink() { stop(); }

void FileSink::handOver() {
    // The writer starts with the first full chunk: a small table is written without a thread.
    if (!writer_.joinable()) writer_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // Blocks while four chunks wait, so formatting never runs far ahead of the file; a write
    // failure ends the wait and is thrown here, on the caller's thread.
    changed_.wait(lock, [&] { return pending_.size() < kQueued || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    pending_.push_back(std::move(current_));
    if (spare_.empty()) {
        current_ = std::string();
        current_.reserve(kChunk + kChunk / 4);
    } else {
        current_ = std::move(spare_.back());
        spare_.pop_back();
    }
    changed_.notify_all();
}

void FileSink::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !pending_.empty() || done_; });
        // The thread ends only once done is set and the queue is empty, so stop does not drop
        // queued chunks.
        if (pending_.empty()) return;
        std::string chunk = std::move(pending_.front());
        pending_.pop_front();
        // After a failure the remaining chunks are not written, but their buffers still go back to
        // spare.
        if (!failure_) {
            // The lock is released during the write so that handOver can queue the next chunk
            // meanwhile.
            lock.unlock();
            std::exception_ptr error;
            try {
                file_.write(chunk);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error) failure_ = error;
        }
        chunk.clear();
        spare_.push_back(std::move(chunk));
        changed_.notify_all();
    }
}

void FileSink::stop() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void FileSink::finish() {
    // No thread means no full chunk was ever handed over, so the rest is written here, on this
    // thread.
    if (!writer_.joinable()) {
        file_.write(current_);
        current_.clear();
        return;
    }
    if (!current_.empty()) handOver();
    stop();
    if (failure_) std::rethrow_exception(failure_);
}

}  // namespace calvoro::datatable
