#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "core/supported_format.h"

namespace calvoro {

// Tables (csv, tsv, json) and subtitles (srt, vtt): reading, writing and converting
// between them. The readers never reject odd input they can make sense of; the
// converter refuses only what leaves nothing to write.
class DataConverter {
public:
    // Rows of cell strings; rows may differ in length. The first row is the header
    // for the JSON, HTML and Markdown writers.
    using Row = std::vector<std::string>;
    using Table = std::vector<Row>;

    struct Cue {
        int64_t index = 0;  // as read; the writers number cues themselves
        double start = 0;   // seconds
        double end = 0;     // seconds
        std::string text;   // lines joined by line feeds, trimmed, never empty
        friend bool operator==(const Cue&, const Cue&) = default;
    };

    // Reads source, converts it to target, writes it at output and returns that path.
    // Throws ConversionError (or the file system's error), and
    // CancellationError soon after cancellation asks it to stop.
    static std::filesystem::path convert(const std::filesystem::path& source, SupportedFormat from, SupportedFormat target,
                                         const std::filesystem::path& output, const CancellationToken& cancellation = {});

    // Sources of these kinds are read whole, at most this much.
    static constexpr std::uintmax_t maxJSONSourceBytes = 250'000'000;
    static constexpr std::uintmax_t maxTextSourceBytes = 1'000'000'000;

    // A table of rows by columns, every row filled out to them, holds a cell for each; a source
    // makes at most cellBudget(its size) of them, so that rows of few cells that widen the table
    // between them cannot make a table vastly larger than their text. Throws past it.
    static size_t cellBudget(size_t sourceBytes);
    static void refuseCellsPastBudget(size_t rows, size_t columns, size_t sourceBytes);

    // The file's text as UTF-8: UTF-16 or UTF-32 without a byte-order mark where its NUL bytes
    // say so, else UTF-8, UTF-16 with a byte-order mark, Windows-1252, then ISO Latin-1,
    // whichever decodes first.
    // Throws ConversionError::beyondLimit, before reading, for a file larger than maxBytes.
    static std::string readText(const std::filesystem::path& url, std::uintmax_t maxBytes = maxTextSourceBytes);

    // Table readers.
    static Table parseDelimited(std::string_view text, char delimiter);
    static Table rowsFromJSON(std::string_view text, const CancellationToken& cancellation = {});
    static std::vector<std::string> orderedKeysOfFirstObject(std::string_view text);

    // Table writers.
    static std::string writeDelimited(const Table& table, char delimiter);
    static std::string writeJSON(const Table& table);
    static std::string writeHTMLTable(const Table& table, std::string_view title);
    static std::string writeMarkdownTable(const Table& table);

    // Subtitles.
    static std::optional<double> parseTimestamp(std::string_view text);
    static std::vector<Cue> parseSRT(std::string_view text);
    static std::vector<Cue> parseVTT(std::string_view text);
    static std::string stamp(double seconds, bool srt);
    static std::string writeSRT(const std::vector<Cue>& cues);
    static std::string writeVTT(const std::vector<Cue>& cues);

private:
    static std::string stringify(const nlohmann::ordered_json& value);
};

}  // namespace calvoro
