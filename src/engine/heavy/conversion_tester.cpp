/*
 * Runs the self-test of every conversion. runAll seeds sample files in a temporary root. For each
 * format that has a sample, runTargets converts it through ConversionEngine into every format it
 * can become, each pair in its own folder, and validates each output with Validator. Each result
 * is printed to standard error as it comes. Good single-file outputs are fed back into the shared
 * fixtures map, so formats with no seed of their own still get a source. A second pass then runs
 * the formats whose sample only arrived after their turn. Summary counts the results and lays them
 * out by category, and the temporary root is removed on every return.
 */
#include "engine/heavy/conversion_tester.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "core/conversion_job.h"
#include "core/text_util.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"
#include "engine/heavy/test_fixtures.h"
#include "platform/media/asset.h"

namespace calvoro::ConversionTester {

namespace fs = std::filesystem;

namespace {

using F = SupportedFormat;

bool isFolderTarget(F f) { return f == F::pdfPagePng || f == F::pdfPageJpeg || f == F::pdfSplit; }
bool isVideo(F f) { return f.category() == FileCategory::video; }

// ✗ means the engine gave no output, ⚠ means it gave one that failed validation, and ✓ covers both
// a passed and a skipped validation.
std::string mark(const Result& r) {
    if (!r.success) return "\u2717";
    return r.validation.isFailure() ? "\u26A0" : "\u2713";
}

// A file that cannot be stat'ed counts as 0 bytes, which progressLine shows as a dash.
int64_t sizeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// -1 marks a file whose tracks cannot be read, kept apart from a readable file with 0 audio
// tracks.
int audioTrackCount(const fs::path& path) {
    try {
        return static_cast<int>(media::Asset(path).loadTracks(media::MediaType::audio).size());
    } catch (...) {
        return -1;
    }
}

// A video fixture is replaced only by an output of that format with more audio tracks.
bool shouldCache(const fs::path& newOutput, F target, const std::optional<fs::path>& current) {
    // The first output of a format always becomes its fixture. After that, only video fixtures can
    // be replaced, and only by an output with strictly more audio tracks: existing 1 and fresh 2
    // replaces it, while existing 2 and fresh 2 keeps it.
    if (!current) return true;
    if (!isVideo(target)) return false;
    // An unreadable new output is clamped to 0, so it never beats a fixture. An unreadable current
    // fixture (-1) is replaced by any output with at least one audio track.
    int fresh = std::max(audioTrackCount(newOutput), 0);
    int existing = audioTrackCount(*current);
    if (existing < 0) return fresh > 0;
    return existing < fresh;
}

void progressTick(const Result& r) {
    std::string line = progressLine(r) + "\n";
    // Written straight to the descriptor so each line reaches standard error at once. A short or
    // failed write is ignored.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

Result runOne(F sourceFormat, const fs::path& source, F target, const fs::path& outDir) {
    auto start = std::chrono::steady_clock::now();
    // One folder per pair, named "<source raw value>__to__<target raw value>". If it cannot be
    // created, the error is dropped and the conversion itself fails.
    auto pairFolder = outDir / (sourceFormat.rawValue() + "__to__" + target.rawValue());
    std::error_code ec;
    fs::create_directories(pairFolder, ec);
    ConversionJob job(source, lastPathComponent(source), sizeOf(source), sourceFormat);
    job.targetFormat = target;
    // The result starts as a failure with a skipped validation. Success is then decided only by
    // whether the engine returned an output path.
    Result result{sourceFormat, target, false, std::nullopt, 0, 0, std::nullopt, Validator::ValidationStatus::skipped()};
    try {
        result.outputURL = ConversionEngine::convert({.source = source, .destination = IntoFolder{pairFolder}, .job = job}).output;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    auto end = std::chrono::steady_clock::now();
    result.success = result.outputURL.has_value();
    // The time covers the conversion alone. Validation below runs after the clock has stopped.
    result.durationMs = static_cast<long>(std::chrono::duration<double, std::milli>(end - start).count());
    if (result.outputURL) {
        result.outputBytes = sizeOf(*result.outputURL);
        result.validation = Validator::validate(target, *result.outputURL, sourceFormat);
    }
    return result;
}

void runTargets(F source, const fs::path& fixture, const fs::path& outDir, std::vector<Result>& results,
                std::map<int, fs::path>* fixtures) {
    // Converting a format to itself is skipped.
    for (F target : source.possibleConversions()) {
        if (target == source) continue;
        Result r = runOne(source, fixture, target, outDir);
        results.push_back(r);
        progressTick(r);
        // Folder targets are never cached, since their output is a folder and not a single file. A
        // null fixtures map means this run only tests and adds no fixtures.
        if (!fixtures || !r.success || !r.outputURL || isFolderTarget(target)) continue;
        std::error_code ec;
        if (!fs::exists(*r.outputURL, ec)) continue;
        auto it = fixtures->find(static_cast<int>(F::Case(target)));
        std::optional<fs::path> current;
        if (it != fixtures->end()) current = it->second;
        if (shouldCache(*r.outputURL, target, current)) (*fixtures)[static_cast<int>(F::Case(target))] = *r.outputURL;
    }
}

// Pads with spaces up to width but never cuts a longer string.
std::string padRight(const std::string& s, size_t width) {
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}

std::string singleLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Results ordered by the raw value of a key, equal keys keeping run order.
std::vector<Result> sortedBy(std::vector<Result> results, bool byTarget) {
    // stable_sort keeps run order among results with the same raw value.
    std::stable_sort(results.begin(), results.end(), [&](const Result& a, const Result& b) {
        return (byTarget ? a.target : a.source).rawValue() < (byTarget ? b.target : b.source).rawValue();
    });
    return results;
}

}  // namespace

// Counts engine successes only, whatever the validation said.
int Summary::passed() const {
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](const Result& r) { return r.success; }));
}

int Summary::failed() const { return static_cast<int>(results.size()) - passed(); }

// Skipped validations are not counted, so this can stay below passed().
int Summary::validationPassed() const {
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](const Result& r) {
        return r.validation.kind() == Validator::ValidationStatus::Kind::passed;
    }));
}

std::vector<Result> Summary::validationFailed() const {
    std::vector<Result> out;
    for (const auto& r : results)
        if (r.validation.isFailure()) out.push_back(r);
    return out;
}

// The duration is in milliseconds. A size under 1 byte is shown as a dash, and a validation
// failure appends its reason in brackets.
std::string progressLine(const Result& r) {
    std::string line = mark(r) + " " + r.source.displayName() + " \u2192 " + r.target.displayName() + "   " +
                       std::to_string(r.durationMs) + "ms   " + (r.outputBytes < 1 ? "\u2014" : formatByteCount(r.outputBytes));
    if (r.validation.isFailure()) line += "   [" + r.validation.reason() + "]";
    return line;
}

std::string Summary::consoleReport() const {
    std::vector<std::string> lines;
    auto bad = validationFailed();
    lines.push_back("");
    lines.push_back("=== Calvoro \u2014 conversion test summary ===");
    lines.push_back("Total conversions:  " + std::to_string(results.size()));
    lines.push_back("Engine passed:      " + std::to_string(passed()));
    lines.push_back("Engine failed:      " + std::to_string(failed()));
    lines.push_back("Output verified:    " + std::to_string(validationPassed()) + " / " + std::to_string(passed()));
    lines.push_back("Output bad:         " + std::to_string(bad.size()));
    lines.push_back("");
    // Categories follow allCases order, and empty ones are left out. Inside a category, the
    // std::set gives one line per source in raw-value order. Each line lists its targets sorted by
    // raw value, with the display name padded to 10 columns.
    for (auto category : FileCategory::allCases()) {
        std::vector<Result> group;
        for (const auto& r : results)
            if (r.source.category() == category) group.push_back(r);
        if (group.empty()) continue;
        int p = 0, f = 0, v = 0;
        for (const auto& r : group) {
            r.success ? ++p : ++f;
            if (r.validation.kind() == Validator::ValidationStatus::Kind::passed) ++v;
        }
        std::string name = category.rawValue();
        // Uppercases byte by byte, which only affects ASCII letters.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        lines.push_back(name + "  engine pass: " + std::to_string(p) + "  fail: " + std::to_string(f) +
                        "   validated: " + std::to_string(v) + "/" + std::to_string(p));
        std::set<std::string> sources;
        for (const auto& r : group) sources.insert(r.source.rawValue());
        for (const auto& raw : sources) {
            std::vector<Result> mine;
            for (const auto& r : group)
                if (r.source.rawValue() == raw) mine.push_back(r);
            std::string line = "  " + padRight(mine.front().source.displayName(), 10) + "  ";
            bool first = true;
            for (const auto& r : sortedBy(mine, true)) {
                if (!first) line += "  ";
                first = false;
                line += mark(r) + r.target.displayName();
            }
            lines.push_back(line);
        }
        lines.push_back("");
    }
    if (failed() > 0) {
        lines.push_back("=== Engine failures ===");
        // Failures are listed by source raw value, and newlines in an error message are flattened
        // so each failure stays on one line.
        for (const auto& r : sortedBy(results, false)) {
            if (r.success) continue;
            lines.push_back("\u2717 " + r.source.displayName() + " \u2192 " + r.target.displayName() + ": " +
                            singleLine(r.error.value_or("(no error message)")));
        }
        lines.push_back("");
    }
    if (!bad.empty()) {
        lines.push_back("=== Output validation failures ===");
        for (const auto& r : sortedBy(bad, false))
            lines.push_back("\u26A0 " + r.source.displayName() + " \u2192 " + r.target.displayName() + ": " + r.validation.reason());
        lines.push_back("");
    }
    std::string out;
    // Lines are joined with line feeds, with no line feed after the last one.
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

Summary runAll() {
    auto root = makeTempRoot();
    // Declared right after the root is made, so the folder is removed on every return below,
    // including the failed-seed one.
    struct Cleanup {
        fs::path root;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } cleanup{root};

    std::map<int, fs::path> fixtures;
    auto put = [&](F f, const fs::path& p) { fixtures[static_cast<int>(F::Case(f))] = p; };
    try {
        put(F::png, makeSeedPNG(root));
        put(F::wav, makeSeedWAV(root));
        put(F::mp4, makeSeedMP4(root));
        put(F::txt, writeSeedText(root, "seed.txt", kSeedText));
        put(F::gif, makeSeedGIF(root));
        put(F::csv, writeSeedText(root, "seed.csv", kSeedCSV));
        put(F::srt, writeSeedText(root, "seed.srt", kSeedSRT));
        put(F::zip, makeSeedZIP(root));
    } catch (const std::exception& e) {
        // A failed seed is reported as a single png→png engine failure carrying the error, and
        // nothing else runs.
        Summary failedSeed;
        Result r{F::png, F::png, false, std::nullopt, 0, 0, std::nullopt, Validator::ValidationStatus::skipped()};
        r.error = std::string("Seed generation failed: ") + e.what();
        failedSeed.results.push_back(r);
        return failedSeed;
    }
    // The smaller fonts first: each becomes a WOFF2, whose encoder takes seconds on a large font.
    try {
        // Fonts are optional: if none of the named system fonts can be copied, the exception is
        // swallowed and ttf or otf simply gets no run.
        put(F::ttf, copyFirstSystemFont({"DejaVuSansMono.ttf", "DejaVuSans.ttf", "LiberationSans-Regular.ttf", "FreeSans.ttf"}, "ttf", root));
    } catch (...) {
    }
    try {
        put(F::otf, copyFirstSystemFont({"FreeMonoBold.otf", "FreeMono.otf", "FreeSans.otf", "FreeSerif.otf"}, "otf", root));
    } catch (...) {
    }
    auto outDir = root / "out";
    std::error_code ec;
    fs::create_directories(outDir, ec);

    Summary summary;
    // The fixtures map grows during this loop, so a later format in allCases order can already use
    // an output made here.
    for (F format : F::allCases()) {
        auto it = fixtures.find(static_cast<int>(F::Case(format)));
        if (it == fixtures.end()) continue;
        fs::path fixture = it->second;
        runTargets(format, fixture, outDir, summary.results, &fixtures);
    }
    // Formats that got a fixture only after their turn above are run now. Passing null keeps this
    // pass from adding fixtures.
    std::set<int> tested;
    for (const auto& r : summary.results) tested.insert(static_cast<int>(F::Case(r.source)));
    for (F format : F::allCases()) {
        int key = static_cast<int>(F::Case(format));
        if (tested.count(key)) continue;
        auto it = fixtures.find(key);
        if (it == fixtures.end()) continue;
        runTargets(format, it->second, outDir, summary.results, nullptr);
    }
    return summary;
}

}  // namespace calvoro::ConversionTester
