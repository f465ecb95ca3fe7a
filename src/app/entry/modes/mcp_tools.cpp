/*
 * Implements the four tools the MCP server offers: the schemas that describe them, a dispatcher
 * that picks one by name, and the handlers behind each. Each handler reads string arguments from
 * the call's JSON and turns path arguments into filesystem paths. It then passes a request
 * carrying the caller's cancellation token to ConversionEngine, through convert, or through plan
 * followed by perform. Every outcome comes back as an MCP tool result: text content with optional
 * structuredContent, or the same text marked isError. Bad input and engine refusals become
 * readable error results, and engine exceptions are caught inside the handler.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "app/entry/modes/estimate_text.h"
#include "app/entry/modes/mcp_server.h"
#include "core/compression_target.h"
#include "core/format_capabilities.h"
#include "core/file_url.h"
#include "core/utf8.h"
#include "core/supported_format.h"
#include "core/text_util.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"

namespace calvoro {

namespace {

using Json = MCPServer::Json;

// One description shared by the output_dir property of both convert_file and compress_file, so the
// two schemas stay worded alike.
const char* kOutputDirDescription = "Optional directory for the result; defaults to the source file's folder";

// Every argument the tools take is a string, so each schema property comes from this helper.
Json property(const std::string& description) { return {{"type", "string"}, {"description", description}}; }

// Page renders and splits of a PDF are not offered through the tools. Both the listing of all
// formats and the per-extension target list filter them out with this test.
bool isPDFOperation(SupportedFormat f) {
    return f == SupportedFormat::pdfPagePng || f == SupportedFormat::pdfPageJpeg || f == SupportedFormat::pdfSplit;
}

// A key that is present but holds a non-string value reads as absent. A numeric source_path
// therefore gets "source_path is required", and a numeric level falls back to the default.
std::optional<std::string> stringArgument(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A failed stat gives 0 rather than an error, so a reply can still be built when the written file
// cannot be looked at. stat follows symbolic links.
int64_t sizeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

// Joins raw format ids with the separator between them. An empty list gives an empty string, and
// {png, jpeg} with ", " gives "png, jpeg".
std::string joined(const std::vector<SupportedFormat>& formats, const std::string& separator) {
    std::string out;
    for (auto f : formats) {
        if (!out.empty()) out += separator;
        out += f.rawValue();
    }
    return out;
}

// A path argument as a path, or what is wrong with it. A leading "~" is the home folder; a
// file URL carries any name's bytes, one that is not UTF-8 too. A NUL would cut the name where
// the system reads it, naming another file, so it is refused.
struct PathArgument {
    // Left empty whenever problem is set.
    std::filesystem::path path;
    // Empty on success. Callers test problem.empty() before they use path.
    std::string problem;
};

PathArgument pathArgument(const std::string& key, const std::string& text) {
    std::filesystem::path path;
    if (unicodeLowercased(text.substr(0, 5)) == "file:") {
        auto named = pathFromFileURL(text);
        if (!named) return {{}, key + " is not a file URL of this computer"};
        path = std::move(*named);
    } else {
        path = expandTilde(text);
    }
    // The check runs after either branch, so it covers the name in whatever form it arrived.
    if (path.native().find('\0') != std::string::npos) return {{}, key + " contains a NUL character, which no path can hold"};
    return {std::move(path), {}};
}

// An output_dir argument follows the same rules as source_path, and its messages name output_dir.
// Without it the source's folder is used. A bare name like "a.png" has an empty parent, so "."
// (the current folder) stands in.
PathArgument outputFolder(const Json& args, const std::filesystem::path& source) {
    if (auto dir = stringArgument(args, "output_dir")) return pathArgument("output_dir", *dir);
    return {source.parent_path().empty() ? std::filesystem::path(".") : source.parent_path(), {}};
}

// If the absolute form cannot be computed, the URL is built from the path as given.
std::string absoluteFileURL(const std::filesystem::path& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return fileURL(ec ? path : absolute);
}

// A path in a reply's text: as it reads, and when that is not its bytes, its file URL beside it.
std::string shownPath(const std::filesystem::path& path) {
    if (isValidUTF8(path.native())) return path.native();
    return displayText(path.native()) + " (" + absoluteFileURL(path) + ")";
}

// A written file's path as it reads, and its file URL when that alone gives its bytes.
Json outputPathMembers(const std::filesystem::path& path) {
    // output_path always goes through displayText, because the JSON writer needs valid UTF-8 text.
    Json members = {{"output_path", displayText(path.native())}};
    if (!isValidUTF8(path.native())) members["output_url"] = absoluteFileURL(path);
    return members;
}

std::string notCompressible(SupportedFormat format) {
    return format.displayName() + " files can't be compressed (only images, video, and audio can).";
}

// IntoFolder leaves the output file's name to the engine. The caller's token rides in the request,
// so a stop reaches the conversion itself.
ConversionRequest convertRequest(const std::filesystem::path& source, SupportedFormat target, const std::filesystem::path& folder,
                                 const CancellationToken& cancellation) {
    // A source that cannot even be looked at is missing to the tool.
    return {.source = source, .target = target, .destination = IntoFolder{folder}, .unseenIsMissing = true, .cancellation = cancellation};
}

// A refused conversion_file call, in the tool's words.
std::string refusalText(const ConversionRefusal& refused) {
    using Reason = ConversionRefusal::Reason;
    // The impossiblePair case reads both detected and target, which that refusal must carry.
    // Reasons not listed fall through to the engine's own text.
    switch (refused.reason) {
        case Reason::missingSource: return "No file at " + shownPath(refused.path);
        case Reason::unrecognised: return displayName(refused.path) + " is not a format Calvoro can read.";
        case Reason::impossiblePair:
            return refused.detected->displayName() + " can't convert to " + refused.target->rawValue() +
                   ". Valid targets: " + joined(refused.detected->possibleConversions(), ", ");
        default: return "Conversion failed: " + refused.text;
    }
}

}  // namespace

// The MCP result shape: a content array holding one text item, plus structuredContent only when
// structured data is given. isError is left out, which marks success.
Json MCPServer::toolText(const std::string& text, std::optional<Json> structured) {
    Json result = Json::object();
    result["content"] = Json::array({{{"type", "text"}, {"text", text}}});
    if (structured) result["structuredContent"] = std::move(*structured);
    return result;
}

// Failures are returned as tool results with isError set rather than as JSON-RPC errors, so the
// client sees the explanation as tool output.
Json MCPServer::toolError(const std::string& text) {
    Json result = Json::object();
    result["content"] = Json::array({{{"type", "text"}, {"text", text}}});
    result["isError"] = true;
    return result;
}

// Rebuilt on each call. The order of entries is the order clients list the tools in. Each entry
// carries name, title, description, an inputSchema object and annotations hints.
Json MCPServer::toolDefinitions() {
    Json list = Json::array();

    Json listSchema = {{"type", "object"}, {"properties", Json::object()}};
    listSchema["properties"]["file_extension"] =
        property("Optional source extension to look up, without the dot (e.g. \"pdf\", \"woff2\")");
    list.push_back({{"name", "list_supported_conversions"},
                    {"title", "List supported conversions"},
                    {"description",
                     "List the formats Calvoro can convert between. With no argument, returns every category and its "
                     "formats. Pass 'file_extension' (e.g. \"heic\") to get the exact targets available for that "
                     "specific input type \u2014 use this before convert_file when unsure a conversion exists."},
                    {"inputSchema", listSchema},
                    {"annotations", {{"readOnlyHint", true}}}});

    // Shared by the two tools that write files. They are not read-only, not destructive, since the
    // source is left alone, and not idempotent in the MCP hint sense.
    Json writeAnnotations = {{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", false}};

    Json convertSchema = {{"type", "object"}, {"properties", Json::object()}};
    convertSchema["properties"]["source_path"] = property("Absolute path of the file to convert");
    convertSchema["properties"]["target_format"] =
        property("Target format id, e.g. \"jpeg\", \"png\", \"pdf\", \"mp4\", \"m4a\", \"woff2\", \"json\". Use "
                 "list_supported_conversions to see valid targets for a given source.");
    convertSchema["properties"]["output_dir"] = property(kOutputDirDescription);
    convertSchema["required"] = Json::array({"source_path", "target_format"});
    list.push_back({{"name", "convert_file"},
                    {"title", "Convert a file"},
                    {"description",
                     "Convert a file to another format, entirely on-device. Writes the converted copy next to the "
                     "original (or into 'output_dir') and never modifies the source. Returns the absolute path of the "
                     "new file. Examples: HEIC\u2192JPEG, PDF\u2192DOCX, MOV\u2192MP4, WAV\u2192FLAC, TTF\u2192WOFF2, "
                     "CSV\u2192JSON."},
                    {"inputSchema", convertSchema},
                    {"annotations", writeAnnotations}});

    Json estimateSchema = {{"type", "object"}, {"properties", Json::object()}};
    estimateSchema["properties"]["source_path"] = property("Absolute path of the file to analyse");
    estimateSchema["required"] = Json::array({"source_path"});
    list.push_back({{"name", "estimate_compression"},
                    {"title", "Estimate compression results"},
                    {"description",
                     "Measure what each compression level would produce for a file BEFORE committing. For images this "
                     "actually encodes at every level and reports exact sizes plus perceptual quality loss (SSIM); for "
                     "video/audio the sizes are bitrate projections marked estimated=true. Use it to pick a level for "
                     "compress_file."},
                    {"inputSchema", estimateSchema},
                    {"annotations", {{"readOnlyHint", true}}}});

    Json compressSchema = {{"type", "object"}, {"properties", Json::object()}};
    compressSchema["properties"]["source_path"] = property("Absolute path of the file to compress");
    Json level = Json::object();
    level["type"] = "string";
    // These names must match what CompressionLevel::fromRawValue accepts in compressFile. The
    // error message there lists the same five.
    level["enum"] = Json::array({"maximum", "high", "balanced", "small", "tiny"});
    level["description"] =
        "Quality/size trade-off: maximum = visually identical, balanced = good for sharing, tiny = smallest usable. "
        "Default: balanced.";
    compressSchema["properties"]["level"] = level;
    compressSchema["properties"]["output_dir"] = property(kOutputDirDescription);
    compressSchema["required"] = Json::array({"source_path"});
    list.push_back({{"name", "compress_file"},
                    {"title", "Compress a file"},
                    {"description",
                     "Shrink an image, video, or audio file. Writes \"<name> (compressed).<ext>\" alongside the original "
                     "(or into 'output_dir'); the source is never touched. Lossless image sources (PNG/TIFF/BMP) are "
                     "re-encoded as HEIC, audio as AAC (.m4a) \u2014 the response states the output format. Fails "
                     "rather than produce a file larger than the original."},
                    {"inputSchema", compressSchema},
                    {"annotations", writeAnnotations}});
    return list;
}

// Exact, case-sensitive match on the name. listConversions takes no token because it touches no
// file. An unknown name is answered as a tool error that lists the valid names.
Json MCPServer::callTool(const std::string& name, const Json& args, const CancellationToken& cancellation) {
    if (name == "list_supported_conversions") return listConversions(args);
    if (name == "convert_file") return convertFile(args, cancellation);
    if (name == "estimate_compression") return estimateCompression(args, cancellation);
    if (name == "compress_file") return compressFile(args, cancellation);
    return toolError("Unknown tool '" + name +
                     "'. Available: list_supported_conversions, convert_file, estimate_compression, compress_file.");
}

// With file_extension, the result describes one format; without it, the result lists every
// category.
Json MCPServer::listConversions(const Json& args) {
    if (auto extension = stringArgument(args, "file_extension")) {
        std::string lowered = unicodeLowercased(*extension);
        // Dots and whitespace are trimmed from both ends, so " .PDF" becomes "pdf". Input made
        // only of dots or spaces leaves an empty string.
        size_t begin = lowered.find_first_not_of(". \t\n\r");
        size_t end = lowered.find_last_not_of(". \t\n\r");
        std::string stripped = begin == std::string::npos ? "" : lowered.substr(begin, end - begin + 1);
        auto format = SupportedFormat::from(stripped);
        if (!format)
            return toolError("Calvoro doesn't recognise '." + stripped +
                             "' as a convertible format. Call list_supported_conversions with no argument to see "
                             "everything supported.");
        std::vector<SupportedFormat> targets;
        // Only targets that FormatCapabilities says can be produced here are kept, minus PDF
        // operations. The list can end up empty, which prints as nothing after the label.
        for (auto t : format->possibleConversions())
            if (FormatCapabilities::canProduce(t) && !isPDFOperation(t)) targets.push_back(t);
        std::string text = "." + stripped + " (" + format->displayName() + ", " + format->category().rawValue() +
                           ")\nconvert_file targets: " + joined(targets, ", ") + "\ncompress_file: " +
                           (compressionTarget(*format) ? "supported" : "not supported");
        return toolText(text);
    }
    // One line per category, e.g. "image: png, jpeg, …". The unknown category is skipped, and so
    // is any category left with no listable formats.
    std::vector<std::string> lines;
    for (auto category : FileCategory::allCases()) {
        if (category == FileCategory::unknown) continue;
        std::vector<SupportedFormat> formats;
        for (auto f : SupportedFormat::allCases())
            if (f.category() == category && !isPDFOperation(f)) formats.push_back(f);
        if (formats.empty()) continue;
        lines.push_back(category.rawValue() + ": " + joined(formats, ", "));
    }
    lines.push_back("");
    lines.push_back("Pass file_extension for the exact targets of one input type.");
    std::string text;
    // Lines joined by newlines with none at the end. The empty entry pushed above becomes a blank
    // line before the hint.
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return toolText(text);
}

// Checks run in a fixed order: source_path present, then target_format, then the path rules, then
// the output folder. The first failure is the one reported.
Json MCPServer::convertFile(const Json& args, const CancellationToken& cancellation) {
    auto sourcePath = stringArgument(args, "source_path");
    if (!sourcePath) return toolError("source_path is required");
    std::optional<SupportedFormat> target;
    if (auto text = stringArgument(args, "target_format")) {
        for (auto f : SupportedFormat::allCases())
            if (unicodeCaseFolded(f.rawValue()) == unicodeCaseFolded(*text)) target = f;
    }
    // A missing target and an unrecognised one get the same message.
    if (!target) return toolError("target_format missing or unknown. Use list_supported_conversions to see valid ids.");
    const auto argument = pathArgument("source_path", *sourcePath);
    if (!argument.problem.empty()) return toolError(argument.problem);
    const std::filesystem::path& source = argument.path;
    const auto folder = outputFolder(args, source);
    if (!folder.problem.empty()) return toolError(folder.problem);
    try {
        const ConversionAnswer answer = ConversionEngine::convert(convertRequest(source, *target, folder.path, cancellation));
        if (answer.refusal) return toolError(refusalText(*answer.refusal));
        const auto& output = answer.output;
        // Size is read from disk after the engine returns; a failed stat reports 0 bytes.
        int64_t bytes = sizeOf(output);
        Json structured = outputPathMembers(output);
        structured["output_bytes"] = bytes;
        return toolText("Converted " + displayText(answer.fileName) + " \u2192 " + shownPath(output) + " (" +
                            formatByteCount(bytes) + ")",
                        std::move(structured));
    } catch (const std::exception& e) {
        return toolError(std::string("Conversion failed: ") + e.what());
    }
}

Json MCPServer::estimateCompression(const Json& args, const CancellationToken& cancellation) {
    auto sourcePath = stringArgument(args, "source_path");
    if (!sourcePath) return toolError("source_path is required");
    const auto argument = pathArgument("source_path", *sourcePath);
    if (!argument.problem.empty()) return toolError(argument.problem);
    const std::filesystem::path& source = argument.path;
    // No destination is given because an estimate writes nothing that outlives the call.
    ConversionPlan plan =
        ConversionEngine::plan({.source = source, .operation = Estimation{}, .unseenIsMissing = true, .cancellation = cancellation});
    // Any refusal, and a source the process cannot read, are both reported as "No readable file".
    // access checks read permission with the real user and group ids.
    if (plan.refusal || ::access(source.c_str(), R_OK) != 0) return toolError("No readable file at " + shownPath(source));
    // A planned job without a target format means the detected format has no compression route.
    if (!plan.job->targetFormat) return toolError(notCompressible(plan.job->detectedFormat));
    std::vector<CompressionEstimate> estimates;
    try {
        estimates = ConversionEngine::perform(std::move(plan)).estimates;
    } catch (const std::exception& e) {
        // A stopped call ends as every stopped call does.
        cancellation.throwIfCancelled();
        return toolError(std::string("Estimate failed: ") + e.what());
    }
    // Empty estimates mean the engine found no level worth reporting. That is a success with plain
    // text and no structuredContent.
    if (estimates.empty())
        return toolText("Already well compressed \u2014 no level produced a meaningfully smaller file.");
    std::string text = "Compression options for " + displayName(source) + ":";
    Json levels = Json::array();
    // Each level gets a text line and a matching structured entry. A "~" before the size marks a
    // projection rather than a measured encode, and the same flag appears as estimated.
    for (const auto& e : estimates) {
        text += "\n  " + e.level.rawValue() + ": " + (e.isEstimate ? "~" : "") + formatByteCount(e.byteSize) + " (\u2212" +
                std::to_string(e.savedPercent()) + "%, " + estimateQualityText(e) + ")";
        levels.push_back({{"level", e.level.rawValue()},
                          {"bytes", e.byteSize},
                          {"saved_percent", e.savedPercent()},
                          {"estimated", e.isEstimate}});
    }
    return toolText(text, Json{{"levels", levels}});
}

Json MCPServer::compressFile(const Json& args, const CancellationToken& cancellation) {
    auto sourcePath = stringArgument(args, "source_path");
    if (!sourcePath) return toolError("source_path is required");
    // The level defaults to "balanced" when absent, or when given as a non-string value.
    std::string levelText = stringArgument(args, "level").value_or("balanced");
    auto level = CompressionLevel::fromRawValue(levelText);
    if (!level) return toolError("Unknown level '" + levelText + "'. Valid: maximum, high, balanced, small, tiny.");
    const auto argument = pathArgument("source_path", *sourcePath);
    if (!argument.problem.empty()) return toolError(argument.problem);
    const std::filesystem::path& source = argument.path;
    const auto folder = outputFolder(args, source);
    if (!folder.problem.empty()) return toolError(folder.problem);
    // A missing file is the compressor's to find unreadable.
    ConversionPlan plan = ConversionEngine::plan({.source = source,
                                                  .destination = IntoFolder{folder.path},
                                                  .operation = Compression{*level},
                                                  .missingIsRefused = false,
                                                  .cancellation = cancellation});
    // The detected format comes from the job when planning succeeded, otherwise from the refusal.
    // This relies on the plan holding one of the two.
    const std::optional<SupportedFormat> format = plan.job ? plan.job->detectedFormat : plan.refusal->detected;
    if (!format) return toolError("No readable file at " + shownPath(source));
    // Compressibility is checked before the refusal, so a file of a format that cannot be
    // compressed always gets that explanation, even if planning also refused it.
    if (!compressionTarget(*format)) return toolError(notCompressible(*format));
    if (plan.refusal) return toolError("Compression failed: " + plan.refusal->text);
    // Read before the plan is moved into perform.
    int64_t before = plan.job->fileSize;
    try {
        const ConversionAnswer answer = ConversionEngine::perform(std::move(plan));
        if (answer.refusal) return toolError("Compression failed: " + answer.refusal->text);
        const std::filesystem::path& output = answer.output;
        int64_t after = sizeOf(output);
        // The percentage is truncated toward zero: 1000 bytes before and 250 after gives 75. An
        // empty source (before of 0) reports 0 instead of dividing by zero.
        int64_t saved = before >= 1 ? static_cast<int64_t>(static_cast<double>(before - after) / static_cast<double>(before) * 100.0) : 0;
        Json structured = outputPathMembers(output);
        structured["output_bytes"] = after;
        structured["saved_percent"] = saved;
        return toolText("Compressed " + displayName(source) + ": " + formatByteCount(before) + " \u2192 " +
                            formatByteCount(after) + " (\u2212" + std::to_string(saved) + "%) at " + shownPath(output),
                        std::move(structured));
    } catch (const std::exception& e) {
        return toolError(std::string("Compression failed: ") + e.what());
    }
}

}  // namespace calvoro
