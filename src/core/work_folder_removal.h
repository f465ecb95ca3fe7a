#pragma once

#include <sys/stat.h>

#include <string>

// Removing a work folder's tree through descriptors only: each folder is opened from the one
// above it without following links, so a folder swapped for a link while the removal runs
// never leads it anywhere else.
namespace calvoro::work_folders {

// An open descriptor, closed when it ends.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_;
};

// The folder called name inside the folder open at parent, opened without following a link.
Descriptor openFolderAt(int parent, const std::string& name);

// Whether the descriptor is a folder of the user who runs this process.
bool isOwnFolder(int fd, struct stat* status = nullptr);

// Empties the folder open at folder, with one more folder open at a time: links and files are
// removed as they stand, and only folders of this user's on the same file system are entered.
// False when something was left.
bool emptyFolder(int folder);

// Removes the empty folder called name in parent when that name is still the folder open at
// folder. False when it was not removed.
bool removeEmptiedFolder(int parent, const std::string& name, int folder);

}  // namespace calvoro::work_folders
