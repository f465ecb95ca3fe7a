/*
 * Holds the menu tables of the file-manager extension: a map from each lower-case extension to its
 * Convert choices, and a set of compressible extensions. The map is built once, on first use,
 * inside targets(), and convertTargets, convertibleExtensions and the menu logic all read that one
 * copy. Every title and raw value is a view of a string literal, so the returned references and
 * views stay valid for the whole program.
 */
#include "files_extension/files_menu_tables.h"

#include <map>
#include <set>

namespace calvoro {

namespace {

using Choices = std::vector<MenuChoice>;

const std::map<std::string_view, Choices>& targets() {
    // As a function-local static, the table is built on the first call, only once even under
    // concurrent calls, and without depending on the order in which other files' statics are set
    // up.
    static const std::map<std::string_view, Choices> table = [] {
        // This list is shared by jpg and jpeg, so neither offers a conversion to its own format.
        const Choices fromJpeg{{"PNG", "png"}, {"HEIC", "heic"}, {"TIFF", "tiff"}, {"PDF", "pdf_image"}, {"WebP", "webp"}};
        return std::map<std::string_view, Choices>{
            {"ttf", {{"WOFF", "woff"}, {"WOFF2", "woff2"}}},
            {"otf", {{"WOFF", "woff"}, {"WOFF2", "woff2"}}},
            {"woff", {{"TTF", "ttf"}, {"OTF", "otf"}, {"WOFF2", "woff2"}}},
            {"woff2", {{"TTF", "ttf"}, {"OTF", "otf"}, {"WOFF", "woff"}}},
            {"jpg", fromJpeg},
            {"jpeg", fromJpeg},
            {"png", {{"JPEG", "jpeg"}, {"HEIC", "heic"}, {"TIFF", "tiff"}, {"PDF", "pdf_image"}, {"WebP", "webp"}}},
            {"heic", {{"JPEG", "jpeg"}, {"PNG", "png"}, {"TIFF", "tiff"}, {"PDF", "pdf_image"}}},
            {"tiff", {{"JPEG", "jpeg"}, {"PNG", "png"}, {"PDF", "pdf_image"}}},
            {"webp", {{"JPEG", "jpeg"}, {"PNG", "png"}, {"TIFF", "tiff"}}},
            {"gif", {{"PNG", "png"}, {"JPEG", "jpeg"}, {"MP4", "mp4"}}},
            {"bmp", {{"PNG", "png"}, {"JPEG", "jpeg"}}},
            {"mov", {{"MP4", "mp4"}, {"M4V", "m4v"}, {"GIF", "gif"}, {"Audio (M4A)", "extractAudio"}}},
            {"mp4", {{"MOV", "mov"}, {"M4V", "m4v"}, {"GIF", "gif"}, {"Audio (M4A)", "extractAudio"}}},
            {"m4v", {{"MP4", "mp4"}, {"MOV", "mov"}}},
            {"wav", {{"M4A", "m4a"}, {"AAC", "aac"}, {"FLAC", "flac"}, {"AIFF", "aiff"}}},
            {"aiff", {{"M4A", "m4a"}, {"WAV", "wav"}, {"FLAC", "flac"}}},
            {"m4a", {{"WAV", "wav"}, {"AIFF", "aiff"}, {"FLAC", "flac"}}},
            {"flac", {{"M4A", "m4a"}, {"WAV", "wav"}, {"AIFF", "aiff"}}},
            {"aac", {{"M4A", "m4a"}, {"WAV", "wav"}}},
            {"pdf", {{"Text", "txt"}, {"HTML", "html"}, {"Markdown", "markdown"}, {"DOCX", "docx"}}},
            {"docx", {{"PDF", "pdf"}, {"Text", "txt"}, {"Markdown", "markdown"}, {"HTML", "html"}}},
            {"rtf", {{"PDF", "pdf"}, {"Text", "txt"}, {"HTML", "html"}, {"DOCX", "docx"}}},
            {"txt", {{"PDF", "pdf"}, {"HTML", "html"}, {"Markdown", "markdown"}, {"DOCX", "docx"}}},
            {"md", {{"PDF", "pdf"}, {"HTML", "html"}, {"DOCX", "docx"}}},
            {"html", {{"PDF", "pdf"}, {"Text", "txt"}, {"Markdown", "markdown"}}},
            {"csv", {{"TSV", "tsv"}, {"JSON", "json"}, {"HTML", "html"}, {"Markdown", "markdown"}}},
            {"tsv", {{"CSV", "csv"}, {"JSON", "json"}, {"HTML", "html"}}},
            {"json", {{"CSV", "csv"}, {"TSV", "tsv"}, {"HTML", "html"}}},
            {"srt", {{"WebVTT", "vtt"}, {"Text", "txt"}}},
            {"vtt", {{"SRT", "srt"}, {"Text", "txt"}}},
            {"zip", {{"TAR", "tar"}, {"GZIP", "gzip"}, {"XZ", "xz"}}},
            {"tar", {{"ZIP", "zip"}, {"GZIP", "gzip"}, {"XZ", "xz"}}},
            {"gz", {{"ZIP", "zip"}, {"TAR", "tar"}}},
        };
    }();
    return table;
}

}  // namespace

const std::vector<MenuChoice>& convertTargets(std::string_view lowercaseExtension) {
    // An unknown key gets a reference to this lasting empty list rather than to a temporary.
    static const Choices none;
    // Keys must match exactly, so the caller must lowercase first; spellings such as tif or heif
    // have no entry and get no Convert menu.
    auto found = targets().find(lowercaseExtension);
    return found == targets().end() ? none : found->second;
}

bool isCompressible(std::string_view lowercaseExtension) {
    // This set is broader than the Convert keys: psd, mp3 and avi are listed here but have no
    // Convert items, so the menu logic builds no menu for them and Compress is never offered
    // through it.
    static const std::set<std::string_view> compressible{
        "jpg", "jpeg", "png", "heic", "heif", "tiff", "tif", "bmp", "psd", "tga", "jp2", "avif",
        "mp4", "mov", "m4v", "avi", "mp3", "m4a", "aac", "wav", "aiff", "aif", "flac",
    };
    return compressible.contains(lowercaseExtension);
}

// Keys come out in the map's sorted order, not in the order written above.
std::vector<std::string_view> convertibleExtensions() {
    std::vector<std::string_view> keys;
    for (const auto& [key, choices] : targets()) keys.push_back(key);
    return keys;
}

}  // namespace calvoro
