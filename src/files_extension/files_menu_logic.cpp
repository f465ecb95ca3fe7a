/*
 * Builds the Convert menu for a selection and runs its actions. menu() intersects the Convert
 * targets of every selected file, then stores the selection and the matching formats, which
 * convert, compress and chooseSize later read. An action therefore does real work only after
 * menu() has succeeded. Each file is handed to the program as its own URL through the opener given
 * at construction, and every step is reported to the log callback.
 */
#include "files_extension/files_menu_logic.h"

#include <algorithm>

#include "core/handoff_url.h"
#include "core/text_util.h"
#include "files_extension/files_menu_tables.h"

namespace calvoro {

namespace {

std::string lowercaseExtension(const std::filesystem::path& file) { return unicodeLowercased(pathExtension(file)); }

}  // namespace

FilesMenuLogic::FilesMenuLogic(URLOpener open, Log log) : open_(std::move(open)), log_(std::move(log)) {}

std::optional<FilesMenuContents> FilesMenuLogic::menu(const std::vector<std::filesystem::path>& selectedItems) {
    if (selectedItems.empty()) return std::nullopt;
    std::optional<std::vector<MenuChoice>> common;
    bool allCompressible = true;
    for (const auto& item : selectedItems) {
        const std::string extension = lowercaseExtension(item);
        const auto& choices = convertTargets(extension);
        // One file without targets, such as one with an unknown extension, hides the whole menu.
        if (choices.empty()) return std::nullopt;
        allCompressible = allCompressible && isCompressible(extension);
        if (!common) {
            common = choices;
            continue;
        }
        // Titles stay those of the first file's list.
        std::erase_if(*common, [&](const MenuChoice& kept) {
            // Keeps only the choices whose raw value this file also offers: a jpg followed by a
            // png leaves HEIC, TIFF, PDF and WebP, and PNG drops out.
            return std::none_of(choices.begin(), choices.end(),
                                [&](const MenuChoice& c) { return c.rawValue == kept.rawValue; });
        });
    }
    // common was set by the first item, which exists because an empty selection returned above.
    if (common->empty()) return std::nullopt;

    FilesMenuContents built;
    built.showsCompress = allCompressible;
    std::vector<SupportedFormat> formats;
    for (const auto& choice : *common) {
        // Every raw value of the table names a format.
        formats.push_back(*SupportedFormat::fromRawValue(choice.rawValue));
        built.convertTitles.emplace_back(choice.title);
    }
    // The selection and formats are replaced only when a menu is built, so a rejected selection
    // leaves the previous capture in place.
    capturedSelection_ = selectedItems;
    menuFormats_ = std::move(formats);
    log_(formatC("menu built: %zu item(s), %zu format(s)", capturedSelection_.size(), menuFormats_.size()));
    return built;
}

void FilesMenuLogic::convert(long tag) {
    // A tag is an index into menuFormats_; negative or out-of-range tags are logged and ignored.
    if (tag < 0 || static_cast<size_t>(tag) >= menuFormats_.size()) {
        log_(formatC("action: tag %ld out of range (%zu formats)", tag, menuFormats_.size()));
        return;
    }
    const SupportedFormat target = menuFormats_[static_cast<size_t>(tag)];
    log_(formatC("action: target=%s count=%zu", target.rawValue().c_str(), capturedSelection_.size()));
    if (capturedSelection_.empty()) {
        log_("action: EMPTY SELECTION");
        return;
    }
    // Files are handed off one at a time; a failure is logged, and the remaining files still go.
    for (const auto& file : capturedSelection_) handOff(file, target);
}

void FilesMenuLogic::compress(unsigned long tag) {
    // The tag is unsigned, so only the upper bound needs checking.
    if (tag >= compressLevels.size()) return;
    const std::string_view level = compressLevels[tag].rawValue;
    log_(formatC("compress: level=%.*s count=%zu", static_cast<int>(level.size()), level.data(),
                 capturedSelection_.size()));
    for (const auto& file : capturedSelection_) handOffCompress(file, level, false);
}

void FilesMenuLogic::chooseSize() {
    log_(formatC("compress: picker count=%zu", capturedSelection_.size()));
    // Instead of a named level, the URL carries no level and has the choose flag set.
    for (const auto& file : capturedSelection_) handOffCompress(file, std::nullopt, true);
}

void FilesMenuLogic::handOff(const std::filesystem::path& file, SupportedFormat target) {
    const std::string name = lastPathComponent(file);
    const auto url = HandoffURL::convert(file.string(), target.rawValue());
    if (!url) {
        log_("  could not build hand-off URL for " + name);
        return;
    }
    if (auto failure = open_(*url)) {
        log_("  hand-off FAILED " + name + ": " + *failure);
    } else {
        log_("  handed off " + name + " \u2192 " + target.rawValue());
    }
}

void FilesMenuLogic::handOffCompress(const std::filesystem::path& file, std::optional<std::string_view> level,
                                     bool choose) {
    // Unlike in handOff, a URL that cannot be built is skipped without a log line.
    const auto url = HandoffURL::compress(file.string(), level, choose);
    if (!url) return;
    if (auto failure = open_(*url)) {
        log_("  compress hand-off FAILED: " + *failure);
    } else {
        log_("  compress handed off " + lastPathComponent(file));
    }
}

}  // namespace calvoro
