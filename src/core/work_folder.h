#pragma once

#include <filesystem>

namespace calvoro {

// A private folder (mode 0700) for one piece of work, removed with everything in it when the
// object ends, wherever it was moved meanwhile. Its owner holds a lock on the folder for its
// whole life, so a folder whose process was killed is known by its free lock; the first work
// folder a process makes in a parent folder removes such leftovers there. A parent other than
// the temporary folder is recorded in the program's state folder, so that every start sweeps
// it too (removeAbandonedEverywhere).
class WorkFolder {
public:
    // A new folder inside parent (which is created when missing). Throws
    // std::filesystem::filesystem_error when it cannot be made.
    explicit WorkFolder(const std::filesystem::path& parent);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // $TMPDIR when it is an absolute path, else /tmp.
    static std::filesystem::path temporaryDirectory();
    // Removes the work folders of this user's in parent whose owner is gone, through descriptors
    // that never follow a link; returns how many went.
    static int removeAbandoned(const std::filesystem::path& parent);
    // The same, at most once per folder in this process (a new work folder sweeps its parent so).
    static void removeAbandonedOnce(const std::filesystem::path& parent);
    // At a start: the temporary folder and every parent recorded, once each; a parent that holds
    // no work folder any more is forgotten.
    static void removeAbandonedEverywhere();
    // $XDG_STATE_HOME/Calvoro/work-folders, else ~/.local/state/Calvoro/work-folders.
    static std::filesystem::path recordFile();
    // Whether a file name is that of a work folder.
    static bool isWorkFolderName(const std::string& name);

private:
    // Where the folder is now: the folder holding it may have been moved.
    std::filesystem::path currentPath() const;

    std::filesystem::path path_;
    int lock_ = -1;
};

}  // namespace calvoro
