/*
 * Tests the MCP server in-process: how it frames lines, which requests it answers and by which id,
 * and the replies its four tools give. The fixture swaps the server's static writer for a list
 * guarded by a mutex, and its spawner for a direct call. As a result, every reply to a frame
 * passed to handleLine or consume has been recorded by the time that call returns. call() wraps
 * one tools/call with id 9 and expects exactly one reply, and replies() checks that every recorded
 * line is one well-formed JSON frame. Tests that touch files build them in a TempDir and check
 * both the reply text and what was written to disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "app/entry/modes/mcp_server.h"
#include "core/conversion_logger.h"
#include "core/format_capabilities.h"
#include "core/file_url.h"
#include "core/json_codec.h"
#include "platform/imaging/type_identifiers.h"
#include "support/test_support.h"

using calvoro::MCPServer;
using Json = MCPServer::Json;
using namespace calvoro::testing;

namespace {

// Frames go to a list and tool calls run at once, so every reply is there when handleLine returns.
class MCPFrames : public ::testing::Test {
protected:
    // The writer and spawner hooks are static on MCPServer, so they are installed for each test
    // and cleared in TearDown; left set, they would reach every later test.
    void SetUp() override {
        MCPServer::setWriterForTesting([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        // Work runs on the calling thread, so a tool call has written its reply before handleLine
        // returns; with a real thread, replies() could find the list still empty.
        MCPServer::setSpawnerForTesting([](std::function<void()> work) { work(); });
        // The logger writes to stderr for the length of the test, and TearDown points it back at
        // stdout.
        calvoro::ConversionLogger::shared().setOutputStream(stderr);
        calvoro::imaging::registerCapabilities();
        calvoro::FormatCapabilities::resetForTesting();
    }
    void TearDown() override {
        MCPServer::setWriterForTesting(nullptr);
        MCPServer::setSpawnerForTesting(nullptr);
        calvoro::ConversionLogger::shared().setOutputStream(stdout);
    }
    // The lock matches the writer's, which appends under the same mutex.
    std::vector<Json> replies() {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (auto& line : lines_) {
            // A frame must end in its only line feed: a reply whose JSON held a raw line feed
            // would fail the second check.
            EXPECT_EQ(line.back(), '\n');
            EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per frame";
            auto parsed = calvoro::parseJSON(line);
            // A line that does not parse still gets a null entry, so the indexes of out match
            // those of lines_.
            EXPECT_TRUE(parsed) << line;
            out.push_back(parsed.value_or(Json()));
        }
        return out;
    }
    // The list is cleared without the lock, because with the inline spawner no other thread writes
    // to it.
    Json call(const std::string& tool, const Json& args) {
        lines_.clear();
        Json request = {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}};
        MCPServer::handleLine(request.dump());
        auto r = replies();
        EXPECT_EQ(r.size(), 1u);
        // Returns only the result member, so a JSON-RPC error reply comes back as null.
        return r.empty() ? Json() : r[0]["result"];
    }
    static std::string text(const Json& result) { return result["content"][0]["text"].get<std::string>(); }

    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

// Two pings around a blank line, then the start of a third: the blank line gets no reply, and
// consume leaves the unfinished tail in the buffer.
TEST_F(MCPFrames, FramesAreCutAtLineFeedsAndSplitFramesWaitForTheirEnd) {
    std::string buffer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n{\"jsonrpc\":";
    MCPServer::consume(buffer);
    EXPECT_EQ(replies().size(), 2u);
    EXPECT_EQ(buffer, "{\"jsonrpc\":");
    // Completing the tail with CR LF gives a third reply with id 3, so the carriage return is not
    // part of the frame.
    buffer += "\"2.0\",\"id\":3,\"method\":\"ping\"}\r\n";
    MCPServer::consume(buffer);
    auto r = replies();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2]["id"], 3);
    EXPECT_EQ(r[2]["result"], Json::object());
    EXPECT_TRUE(buffer.empty());
}

// Five frames give two replies: an id of null is echoed as null, while a frame with no id gets no
// answer even for an unknown method. notifications/initialized gets none even with id 4.
TEST_F(MCPFrames, IdsAreEchoedAndAbsentIdsGetNoAnswer) {
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":null,"method":"ping"})");
    MCPServer::handleLine(R"({"jsonrpc":"2.0","method":"ping"})");
    MCPServer::handleLine(R"({"jsonrpc":"2.0","method":"resources/list"})");
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":"abc","method":"resources/list"})");
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":4,"method":"notifications/initialized"})");
    auto r = replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0]["id"].is_null());
    EXPECT_EQ(r[1]["id"], "abc");
    EXPECT_EQ(r[1]["error"]["code"], -32601);
    EXPECT_EQ(r[1]["error"]["message"], "method not found: resources/list");
}

TEST_F(MCPFrames, MalformedFramesAreDroppedWithoutAnswer) {
    // Each of these is dropped without a reply: an array, an object without a method, text that is
    // not JSON, a method that is not a string, and a response carrying a result.
    for (const char* frame : {"[1,2]", "{}", "not json", R"({"id":1})", R"({"id":1,"method":7})",
                              R"({"jsonrpc":"2.0","id":1,"result":{}})"})
        MCPServer::handleLine(frame);
    // A million levels never closed, or closed by the wrong bracket.
    const std::string deep(1'000'000, '[');
    // The id comes first here, yet nothing is answered, because the text never closes.
    MCPServer::handleLine("{\"id\":1,\"method\":\"ping\",\"x\":" + deep);
    // 999,999 closing brackets leave one array open, which the following brace cannot close, so
    // this is not JSON either.
    MCPServer::handleLine("{\"id\":1,\"method\":\"ping\",\"x\":" + deep + std::string(999'999, ']') + "}}");
    EXPECT_TRUE(replies().empty());
}

// Nested past what the parser reads, a request is refused, and answered by its id wherever that
// stands, whole or as read from the stream; one level less is read.
TEST_F(MCPFrames, ARequestNestedTooDeeplyIsAnsweredByItsId) {
    // Gives an array nested exactly levels deep, for example nested(2) is "[[]]".
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto toolCall = [](const std::string& id, const std::string& value) {
        // The id is placed last, after the deep value, so an answer by id needs the server to find
        // it past the nesting.
        return R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"nope","arguments":{"x":)" + value + R"(}},"id":)" + id + "}";
    };
    // The request, its params and its arguments are three levels of their own.
    MCPServer::handleLine(toolCall("\"fits\"", nested(MCPServer::maxNestingDepth - 3)));
    // With the limit of 256 named in the message, the line above holds 253 arrays inside three
    // objects, 256 levels in all, and reaches the tool; here 254 arrays make 257 levels and are
    // refused. The id 254 is only an id.
    MCPServer::handleLine(toolCall("254", nested(MCPServer::maxNestingDepth - 2)));
    MCPServer::handleLine("{\"id\":\"million\",\"method\":\"ping\",\"x\":" + nested(1'000'000) + "}");
    // Through consume, the over-deep frame with its id last must neither swallow nor stall the
    // ping that follows it on the stream.
    std::string stream = toolCall("7", nested(1'000'000)) + "\n" + R"({"jsonrpc":"2.0","id":8,"method":"ping"})" + "\n";
    MCPServer::consume(stream);
    // An empty buffer shows that both complete lines were taken, the deep one included.
    EXPECT_TRUE(stream.empty());
    auto r = replies();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0]["id"], "fits");
    EXPECT_EQ(r[0]["result"]["content"][0]["text"].get<std::string>().rfind("Unknown tool 'nope'.", 0), 0u) << r[0];
    EXPECT_EQ(r[1]["id"], 254);
    EXPECT_EQ(r[2]["id"], "million");
    EXPECT_EQ(r[3]["id"], 7);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(r[i]["error"]["code"], -32600) << r[i];
        EXPECT_EQ(r[i]["error"]["message"], "request nested too deeply: at most 256 levels of objects and arrays");
    }
    EXPECT_EQ(r[4]["id"], 8);
    EXPECT_EQ(r[4]["result"], Json::object());
}

// Valid JSON grammar, yet no text: the request cannot be read, but its id can, and its client
// must not wait for ever.
TEST_F(MCPFrames, ARequestWhoseEscapeNamesNoCharacterIsAnsweredByItsId) {
    // A lone surrogate inside the arguments is answered as an invalid request by id 5, before any
    // tool runs.
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"convert_file",)"
                          R"("arguments":{"source_path":"\ud800","target_format":"png"}}})");
    // The bad escape sits in the method and the id comes after it, yet the request is still
    // answered by that id.
    MCPServer::handleLine(R"({"jsonrpc":"2.0","method":"ping\udc10","id":"six"})");
    // A lone surrogate in the id itself leaves no id to echo, so nothing is sent; the next frame
    // has no id at all, and the one after it is cut short.
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":"\ud800","method":"ping"})");  // no id to answer
    MCPServer::handleLine(R"({"jsonrpc":"2.0","method":"ping","p":"\ud800"})");
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":7,"method":"ping","p":"\ud800)");  // not JSON
    auto r = replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["id"], 5);
    EXPECT_EQ(r[1]["id"], "six");
    for (const auto& reply : r) {
        EXPECT_EQ(reply["error"]["code"], -32600);
        EXPECT_EQ(reply["error"]["message"], "invalid request: a \\u escape names no character (a lone surrogate)");
    }
}

// A string protocolVersion is echoed; a number or a missing one gets the server's own default, as
// the second and third replies show.
TEST_F(MCPFrames, InitializeEchoesTheProtocolVersion) {
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":5}})");
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":3,"method":"initialize"})");
    auto r = replies();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(r[1]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(r[2]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(r[2]["result"]["serverInfo"]["name"], "calvoro");
    // The window's About panel and settings footer give the same version.
    EXPECT_EQ(r[2]["result"]["serverInfo"]["version"], "1.1");
    EXPECT_EQ(r[2]["result"]["capabilities"], Json({{"tools", Json::object()}}));
}

// A name that is not a string is a JSON-RPC error -32602 with no result; arguments given as an
// array reach the tool, which reports a missing source_path as a tool error.
TEST_F(MCPFrames, ToolsCallNeedsAStringName) {
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":3}})");
    MCPServer::handleLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"convert_file","arguments":[1]}})");
    auto r = replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["error"]["code"], -32602);
    EXPECT_EQ(r[0]["error"]["message"], "tools/call requires a 'name'");
    EXPECT_EQ(r[1]["result"]["isError"], true);
    EXPECT_EQ(text(r[1]["result"]), "source_path is required");
}

// The file name holds byte 0xE9, which is not UTF-8 on its own.
TEST_F(MCPFrames, FileNamesThatAreNotUTF8AreAnsweredAsValidTextAndExactlyAsURLs) {
    TempDir dir;
    writeFile(dir / "caf\xE9.csv", "a,b\n1,2\n");
    const std::string folder = dir.path().string();
    auto frame = [&](int id, const std::string& source, const std::string& output) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"convert_file","arguments":{"source_path":")" + source +
               R"(","target_format":"json","output_dir":")" + output + R"("}}})";
    };
    // JSON names such a file by a lone-surrogate escape per byte, or by its file URL.
    MCPServer::handleLine(frame(1, folder + R"(/caf\udce9.csv)", folder + "/out"));
    // The byte 0xFF escaped the same way names a file that does not exist, and the reply must
    // still be valid UTF-8.
    MCPServer::handleLine(frame(2, folder + R"(/gone\udcff.csv)", folder + "/out"));
    // File URLs carry the raw bytes percent-encoded, both for the source and for an output folder
    // whose name ends in byte 0xFF.
    MCPServer::handleLine(frame(3, calvoro::fileURL(dir / "caf\xE9.csv"), calvoro::fileURL(dir / "out\xFF")));
    std::string lines;
    {
        std::lock_guard lock(mutex_);
        // Replies are joined under the lock, each still ending in its own line feed.
        for (const auto& line : lines_) lines += line;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "caf\xE9.json"));
    // The folder named only by URL was created with its exact bytes.
    EXPECT_TRUE(std::filesystem::exists(dir / "out\xFF" / "caf\xE9.json"));
    // A strict reader takes every reply, every string of it Unicode; each URL gives the bytes.
    writeFile(dir / "replies", lines);
    // The script decodes each reply strictly as UTF-8 and re-encodes every key and string, so a
    // lone surrogate anywhere would raise. It then prints the percent-decoded bytes of output_url,
    // followed by the reply text.
    const auto read = pythonOutput(R"(
import json, sys, urllib.parse
def strings(v):
    if isinstance(v, str): yield v
    elif isinstance(v, dict):
        for k, x in v.items(): yield k; yield from strings(x)
    elif isinstance(v, list):
        for x in v: yield from strings(x)
out = sys.stdout.buffer
for raw in open(sys.argv[1], 'rb'):
    reply = json.loads(raw.decode('utf-8'))
    for s in strings(reply): s.encode('utf-8')
    result = reply['result']
    url = result.get('structuredContent', {}).get('output_url')
    if url:
        out.write(urllib.parse.unquote_to_bytes(urllib.parse.urlparse(url).path) + b'\n')
    out.write(result['content'][0]['text'].encode('utf-8') + b'\n')
)",
                                    dir / "replies");
    const std::string shown = folder + "/out/caf\uFFFD.json";
    EXPECT_EQ(read, (dir / "out" / "caf\xE9.json").string() + "\n" + "Converted caf\uFFFD.csv \u2192 " + shown + " (" +
                        calvoro::fileURL(dir / "out" / "caf\xE9.json") + ") (35 bytes)\n" + "No file at " + folder +
                        "/gone\uFFFD.csv (" + calvoro::fileURL(dir / "gone\xFF.csv") + ")\n" +
                        (dir / "out\xFF" / "caf\xE9.json").string() + "\n" + "Converted caf\uFFFD.csv \u2192 " + folder +
                        "/out\uFFFD/caf\uFFFD.json (" + calvoro::fileURL(dir / "out\xFF" / "caf\xE9.json") + ") (35 bytes)\n");
}

TEST_F(MCPFrames, PathArgumentsHoldingNULOrNoFileURLAreRefused) {
    TempDir dir;
    writeFile(dir / "secret.txt", "not a table");
    writeFile(dir / "t.csv", "a,b\n1,2\n");
    const std::string folder = dir.path().string();
    // Built with an explicit length of one, because a string made from the literal alone would
    // stop before the NUL and be empty.
    const std::string nul("\0", 1);
    const std::string sourceNUL = "source_path contains a NUL character, which no path can hold";
    // Cut at the NUL, this path would name secret.txt; the refusal comes before any file is
    // opened.
    EXPECT_EQ(text(call("convert_file", {{"source_path", folder + "/secret.txt" + nul + ".csv"}, {"target_format", "json"}})),
              sourceNUL);
    EXPECT_EQ(text(call("convert_file", {{"source_path", folder + "/t.csv"}, {"target_format", "json"},
                                         {"output_dir", folder + "/a" + nul + "b"}})),
              "output_dir contains a NUL character, which no path can hold");
    // A %00 in a file URL decodes to NUL and gets the same refusal as a raw one.
    EXPECT_EQ(text(call("convert_file", {{"source_path", "file://" + folder + "/t%00.csv"}, {"target_format", "json"}})),
              sourceNUL);
    EXPECT_EQ(text(call("estimate_compression", {{"source_path", folder + "/secret.txt" + nul + ".png"}})), sourceNUL);
    EXPECT_EQ(text(call("compress_file", {{"source_path", folder + "/secret.txt" + nul + ".png"}})), sourceNUL);
    EXPECT_EQ(text(call("compress_file", {{"source_path", folder + "/t.csv"}, {"output_dir", folder + "/a" + nul}})),
              "output_dir contains a NUL character, which no path can hold");
    // A host other than this computer, a query and a bad percent escape are each refused as not a
    // local file URL.
    for (const std::string& url : {"file://server" + folder + "/t.csv", "file://" + folder + "/t.csv?x", "file://" + folder + "/t%G0.csv"})
        EXPECT_EQ(text(call("convert_file", {{"source_path", url}, {"target_format", "json"}})),
                  "source_path is not a file URL of this computer")
            << url;
    // No refused call left anything behind: no folder "a", and no output from secret.txt.
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    EXPECT_FALSE(std::filesystem::exists(dir / "secret.json"));
    // A file URL with the host this computer, in any letter case, is a path.
    const auto ok = call("convert_file", {{"source_path", "FILE://LocalHost" + folder + "/t.csv"}, {"target_format", "json"}});
    ASSERT_FALSE(ok.contains("isError")) << ok.dump();
    // With no output_dir the result is written beside its source.
    EXPECT_EQ(ok["structuredContent"]["output_path"], folder + "/t.json");
}

TEST_F(MCPFrames, AnOutputFolderThatCannotBeMadeIsNamed) {
    TempDir dir;
    writeFile(dir / "t.csv", "a,b\n1,2\n");
    writeFile(dir / "f.txt", "x");
    const auto result = call("convert_file", {{"source_path", (dir / "t.csv").string()}, {"target_format", "json"},
                                              {"output_dir", (dir / "f.txt").string()}});
    EXPECT_EQ(result["isError"], true);
    // The folder is named between curly quotes in the failure text.
    EXPECT_EQ(text(result), "Conversion failed: The output folder \u201C" + (dir / "f.txt").string() + "\u201D is a file, not a folder.");
}

TEST_F(MCPFrames, ToolListHasFourToolsInOrder) {
    // The order is the one the unknown-tool message lists, so index 3 is compress_file, whose five
    // levels the tests below name.
    auto tools = MCPServer::toolDefinitions();
    ASSERT_EQ(tools.size(), 4u);
    EXPECT_EQ(tools[0]["name"], "list_supported_conversions");
    EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
    EXPECT_EQ(tools[1]["inputSchema"]["required"], Json::array({"source_path", "target_format"}));
    EXPECT_EQ(tools[3]["inputSchema"]["properties"]["level"]["enum"].size(), 5u);
    EXPECT_EQ(tools[3]["annotations"]["destructiveHint"], false);
}

TEST_F(MCPFrames, ListingFindsExtensionsWithDotsAndCapitals) {
    // Spaces, the leading dot and capitals are dropped before lookup; a listing carries no
    // structuredContent.
    auto heic = call("list_supported_conversions", {{"file_extension", ".HEIC "}});
    EXPECT_EQ(text(heic).rfind(".heic (HEIC, Image)\nconvert_file targets: png, jpeg", 0), 0u) << text(heic);
    EXPECT_FALSE(heic.contains("structuredContent"));
    auto pdf = text(call("list_supported_conversions", {{"file_extension", "pdf"}}));
    EXPECT_EQ(pdf.find("pdfPage"), std::string::npos);
    EXPECT_NE(pdf.find("compress_file: not supported"), std::string::npos);
    EXPECT_NE(text(call("list_supported_conversions", {{"file_extension", "mov"}})).find("extractAudio"), std::string::npos);
    auto unknown = call("list_supported_conversions", {{"file_extension", " .XYZ"}});
    EXPECT_EQ(text(unknown), "Calvoro doesn't recognise '.xyz' as a convertible format. Call list_supported_conversions "
                             "with no argument to see everything supported.");
    // A file_extension that is not a string is treated as absent, and the full listing is
    // returned.
    auto all = text(call("list_supported_conversions", {{"file_extension", 5}}));
    EXPECT_EQ(all.rfind("Image: png, jpeg, jpg", 0), 0u);
    EXPECT_NE(all.find("\nFont: ttf, otf, woff, woff2\n\nPass file_extension for the exact targets of one input type."),
              std::string::npos);
}

TEST_F(MCPFrames, ConvertFileChecksInOrderThenConverts) {
    TempDir dir;
    writeFile(dir / "t.csv", "a,b\n1,2\n");
    writeFile(dir / "x.unknownext", "x");
    // The checks come in order: a missing source_path first, then the target id before the source
    // is looked for, which is why /nope.csv draws a target error, then existence, then whether the
    // type is readable, then whether the target suits it.
    EXPECT_EQ(text(call("convert_file", {{"target_format", "json"}})), "source_path is required");
    EXPECT_EQ(text(call("convert_file", {{"source_path", "/nope.csv"}, {"target_format", "bogus"}})),
              "target_format missing or unknown. Use list_supported_conversions to see valid ids.");
    EXPECT_EQ(text(call("convert_file", {{"source_path", (dir / "gone.csv").string()}, {"target_format", "json"}})),
              "No file at " + (dir / "gone.csv").string());
    EXPECT_EQ(text(call("convert_file", {{"source_path", (dir / "x.unknownext").string()}, {"target_format", "json"}})),
              "x.unknownext is not a format Calvoro can read.");
    EXPECT_EQ(text(call("convert_file", {{"source_path", (dir / "t.csv").string()}, {"target_format", "mp4"}})),
              "CSV can't convert to mp4. Valid targets: tsv, json, html, markdown, pdf");
    // A FIFO and a symlink to /dev/zero are both refused as not regular, so the symlink is
    // followed and neither is read.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.csv");
    for (const char* name : {"pipe.csv", "zero.csv"})
        EXPECT_EQ(text(call("convert_file", {{"source_path", (dir / name).string()}, {"target_format", "json"}})),
                  "Conversion failed: " + std::string(name) + " is not a regular file.");
    // The target id matches in any letter case.
    auto ok = call("convert_file", {{"source_path", (dir / "t.csv").string()}, {"target_format", "JSON"},
                                    {"output_dir", (dir / "out").string()}});
    ASSERT_FALSE(ok.contains("isError")) << ok.dump();
    EXPECT_EQ(ok["structuredContent"]["output_path"], (dir / "out" / "t.json").string());
    // output_bytes must equal the size on disk.
    EXPECT_EQ(ok["structuredContent"]["output_bytes"], std::filesystem::file_size(dir / "out" / "t.json"));
    EXPECT_EQ(text(ok).rfind("Converted t.csv \u2192 ", 0), 0u);
}

TEST_F(MCPFrames, DeepJSONIsAnErrorReplyToItsCallAndTheServerGoesOn) {
    TempDir dir;
    std::string deep(1'000'000, '[');
    deep += std::string(1'000'000, ']');
    writeFile(dir / "d.json", deep);
    writeFile(dir / "t.csv", "a,b\n1,2\n");
    lines_.clear();
    // A million nested arrays in the source file, past the 512 levels the message names.
    MCPServer::handleLine(Json({{"jsonrpc", "2.0"}, {"id", "deep"}, {"method", "tools/call"},
                                {"params", {{"name", "convert_file"}, {"arguments", {{"source_path", (dir / "d.json").string()}, {"target_format", "csv"}}}}}})
                              .dump());
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["id"], "deep");
    EXPECT_EQ(r[0]["result"]["isError"], true);
    // A document too deep is a failed tool result with isError, not a protocol error, and the
    // reply keeps id "deep".
    EXPECT_EQ(text(r[0]["result"]), "Conversion failed: The JSON document nests too deeply (over 512 levels).");
    // Still only the two files written above, so the failed conversion left no partial output.
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir.path()), {}).size(), 2u);
    const auto next = call("convert_file", {{"source_path", (dir / "t.csv").string()}, {"target_format", "json"}});
    EXPECT_FALSE(next.contains("isError")) << next.dump();
}

TEST_F(MCPFrames, CompressionToolsRefuseWhatTheyCannotUse) {
    TempDir dir;
    writeFile(dir / "notes.txt", "hello");
    // Text is refused by type; a missing file gets its own message.
    EXPECT_EQ(text(call("estimate_compression", {{"source_path", (dir / "notes.txt").string()}})),
              "TXT files can't be compressed (only images, video, and audio can).");
    EXPECT_EQ(text(call("estimate_compression", {{"source_path", (dir / "missing.png").string()}})),
              "No readable file at " + (dir / "missing.png").string());
    // Named .png but holding 3000 bytes of 'j', so the estimate fails to read it rather than
    // refusing it by type.
    writeFile(dir / "junk.png", std::string(3000, 'j'));
    const auto failed = call("estimate_compression", {{"source_path", (dir / "junk.png").string()}});
    EXPECT_EQ(failed.value("isError", false), true) << failed.dump();
    EXPECT_EQ(text(failed).rfind("Estimate failed: Could not read the source file.", 0), 0u) << text(failed);
    // Level names are matched in lower case only, and the level is checked before the file type.
    EXPECT_EQ(text(call("compress_file", {{"source_path", (dir / "notes.txt").string()}, {"level", "Tiny"}})),
              "Unknown level 'Tiny'. Valid: maximum, high, balanced, small, tiny.");
    EXPECT_EQ(text(call("compress_file", {{"source_path", (dir / "notes.txt").string()}})),
              "TXT files can't be compressed (only images, video, and audio can).");
    // A picture cut short is refused as a conversion refuses it, never "already well compressed".
    ASSERT_TRUE(peerInstalled("convert"));
    // A fixed seed gives the same picture on each run; head keeps the first 3000 bytes of the PNG
    // and the first 1000 of the JPEG.
    const auto made = run("cd " + shellQuote(dir.path().string()) + " && convert -seed 7 -size 300x300 plasma:fractal p.png && "
                          "convert p.png -quality 95 j.jpg && head -c 3000 p.png > cut.png && head -c 1000 j.jpg > cut.jpg");
    ASSERT_EQ(made.status, 0) << made.output;
    for (const char* name : {"cut.png", "cut.jpg"}) {
        const std::string truncated = "File appears corrupt: " + std::string(name) +
                                      " is truncated \u2014 the file is missing its ending, so only part of the image is present.";
        const auto estimate = call("estimate_compression", {{"source_path", (dir / name).string()}});
        EXPECT_EQ(estimate.value("isError", false), true) << estimate.dump();
        EXPECT_EQ(text(estimate), "Estimate failed: " + truncated);
        const auto compressed = call("compress_file", {{"source_path", (dir / name).string()}, {"level", "tiny"}});
        EXPECT_EQ(text(compressed), "Compression failed: " + truncated);
    }
    // Neither compression of a truncated file left an output behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "cut (compressed).heic"));
    EXPECT_FALSE(std::filesystem::exists(dir / "cut (compressed).jpg"));

    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.wav");
    for (const char* name : {"pipe.wav", "zero.wav"}) {
        // compress_file reports a non-regular file, while estimate_compression answers both the
        // same as a file it cannot read.
        EXPECT_EQ(text(call("compress_file", {{"source_path", (dir / name).string()}})),
                  "Compression failed: " + std::string(name) + " is not a regular file.");
        EXPECT_EQ(text(call("estimate_compression", {{"source_path", (dir / name).string()}})),
                  "No readable file at " + (dir / name).string());
    }
    // An unknown tool is answered with the full list of tool names, in the order the definitions
    // give them.
    EXPECT_EQ(text(call("nope", Json::object())),
              "Unknown tool 'nope'. Available: list_supported_conversions, convert_file, estimate_compression, compress_file.");
}
