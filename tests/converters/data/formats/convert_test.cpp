/*
 * Tests the data converter end to end. Each test writes a source into one temporary directory,
 * converts it into another, and checks the output bytes, the collision-free names, the shared
 * log's entries, the errors raised and the decoded source text. Where peers are installed (mlr,
 * python3, ffprobe), the outputs are also read back by them. Listing the output directory after a
 * failure shows that nothing partial or temporary was left behind. The log is shared across tests,
 * so a test clears it before reading its own last entries.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <system_error>

#include "converters/data/data_converter.h"
#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "core/output_name_registry.h"
#include "support/output_paths.h"
#include "support/test_support.h"

namespace calvoro {
namespace {

using testing::TempDir;
using testing::peerInstalled;
using testing::run;
using testing::shellQuote;
using F = SupportedFormat;

// The converter with its output in dir, named as the engine names it.
std::filesystem::path convert(const std::filesystem::path& source, F from, F to, const std::filesystem::path& dir) {
    // The output path comes from testing::freeOutputPath, so a second conversion of the same
    // source into the same directory gets a numbered name, as HeaderOnlyCSV checks with "people
    // (1).md".
    return DataConverter::convert(source, from, to, testing::freeOutputPath(dir, source, to));
}

// Runs body and returns the ConversionError it threw; any other exception type propagates to the
// test. If nothing is thrown, it records a non-fatal failure and returns a conversionFailed error,
// so the caller's later checks still have a value to compare against.
ConversionError conversionError(const std::function<void()>& body) {
    try {
        body();
    } catch (const ConversionError& e) {
        return e;
    }
    ADD_FAILURE() << "no ConversionError thrown";
    return ConversionError::conversionFailed();
}

// Sorting makes the joined string independent of directory_iterator order, so a whole directory
// can be compared as one string; an empty directory gives "".
std::string fileNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

TEST(DataConvert, HeaderOnlyCSV) {
    TempDir in, out;
    auto source = in / "people.csv";
    testing::writeFile(source, "name,age\n");
    // The logger is process-wide, so without clearing it entries().back() could come from an
    // earlier test.
    ConversionLogger::shared().clear();

    auto json = convert(source, F::csv, F::json, out.path());
    EXPECT_EQ(json, out / "people.json");
    EXPECT_EQ(testing::readText(json), "[\n]\n");
    auto entries = ConversionLogger::shared().entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().level, ConversionLogger::Level::success);
    EXPECT_EQ(entries.back().category, "Data");
    // The header row counts as a row here, so a file with only a header reports 1.
    EXPECT_EQ(entries.back().message, "Wrote 1 rows");
    EXPECT_EQ(entries.back().detail, "people.json");

    auto html = testing::readText(convert(source, F::csv, F::html, out.path()));
    EXPECT_NE(html.find("<title>people</title>"), std::string::npos);
    EXPECT_NE(html.find("<tr><th>name</th><th>age</th></tr>\n</table>"), std::string::npos);
    EXPECT_EQ(testing::readText(convert(source, F::csv, F::markdown, out.path())), "| name | age |\n| --- | --- |\n");
    // This is the fourth conversion into out, and people.md already exists from the one above, so
    // the name gets the " (1)" suffix.
    EXPECT_EQ(convert(source, F::csv, F::markdown, out.path()), out / "people (1).md");
    EXPECT_EQ(fileNames(out.path()), "people (1).md,people.html,people.json,people.md");  // no temporary left behind
}

TEST(DataConvert, EmptyTablesAndCueListsFail) {
    TempDir in, out;
    // A file of line ends only, mixing LF and CRLF, counts as having no rows at all.
    testing::writeFile(in / "blank.csv", "\n\r\n\n");
    auto e = conversionError([&] { convert(in / "blank.csv", F::csv, F::json, out.path()); });
    EXPECT_STREQ(e.what(), "File appears corrupt: No rows found in blank.csv");
    testing::writeFile(in / "empty.json", "[]");
    e = conversionError([&] { convert(in / "empty.json", F::json, F::csv, out.path()); });
    EXPECT_STREQ(e.what(), "File appears corrupt: No rows found in empty.json");

    testing::writeFile(in / "none.srt", "1\nno timing here\n\n");
    // A name taken from the registry for a caller stays taken after the failure, and nothing was
    // written under it.
    const auto taken = OutputNameRegistry::reserve(out.path(), "none", "vtt");
    // The reserved path is passed straight to DataConverter::convert, bypassing the helper, so the
    // conversion writes under exactly that name.
    e = conversionError([&] { DataConverter::convert(in / "none.srt", F::srt, F::vtt, taken); });
    EXPECT_STREQ(e.what(), "File appears corrupt: No subtitle cues found in none.srt");
    // A second reservation of the same stem moving on to " (1)" shows that the first reservation
    // was not released by the failure.
    EXPECT_EQ(OutputNameRegistry::reserve(out.path(), "none", "vtt"), out / "none (1).vtt");
    EXPECT_EQ(fileNames(out.path()), "");
}

TEST(DataConvert, SubtitleTargets) {
    TempDir in, out;
    auto source = in / "talk.srt";
    testing::writeFile(source, "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n");
    ConversionLogger::shared().clear();
    // The cue texts are joined with a blank line, with no cue numbers, timings or trailing
    // newline.
    EXPECT_EQ(testing::readText(convert(source, F::srt, F::txt, out.path())), "Hello\n\nWorld");
    EXPECT_EQ(ConversionLogger::shared().entries().back().message, "Wrote 2 cues");
    auto vtt = convert(source, F::srt, F::vtt, out.path());
    EXPECT_EQ(testing::readText(vtt), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n\n00:00:03.000 --> 00:00:04.000\nWorld\n");
    // The VTT output becomes the source here; out holds no talk.srt yet, so the plain name is
    // free, and the round trip restores the cue numbers and comma milliseconds byte for byte.
    auto srt = convert(vtt, F::vtt, F::srt, out.path());
    EXPECT_EQ(srt, out / "talk.srt");
    EXPECT_EQ(testing::readText(srt), testing::readText(source));
}

TEST(DataConvert, RefusedPairsNameBothFormats) {
    TempDir in, out;
    testing::writeFile(in / "t.csv", "a\n1\n");
    testing::writeFile(in / "s.srt", "1\n00:00:01,000 --> 00:00:02,000\nx\n");
    auto e = conversionError([&] { convert(in / "t.csv", F::csv, F::srt, out.path()); });
    EXPECT_EQ(e.kind(), ConversionError::Kind::unsupportedConversion);
    // The payloads carry the display names of both formats, source first and target second.
    EXPECT_EQ(e.payload(), "CSV");
    EXPECT_EQ(e.secondPayload(), F(F::srt).displayName());
    e = conversionError([&] { convert(in / "s.srt", F::srt, F::csv, out.path()); });
    EXPECT_EQ(e.kind(), ConversionError::Kind::unsupportedConversion);
    // The declared format decides here rather than the file's contents: a CSV file declared as PNG
    // is refused in the same way.
    e = conversionError([&] { convert(in / "t.csv", F::png, F::csv, out.path()); });
    EXPECT_EQ(e.kind(), ConversionError::Kind::unsupportedConversion);
    EXPECT_EQ(fileNames(out.path()), "");
}

TEST(DataConvert, UnreadableSourceReservesNothing) {
    TempDir out;
    // A missing source surfaces as std::system_error, not ConversionError, and it happens before
    // any output name is reserved.
    EXPECT_THROW(convert(out / "missing.csv", F::csv, F::json, out.path()), std::system_error);
    EXPECT_EQ(OutputNameRegistry::reserve(out.path(), "missing", "json"), out / "missing.json");
}

TEST(ReadText, Encodings) {
    TempDir dir;
    auto decode = [&](const std::string& bytes) {
        testing::writeFile(dir / "t.csv", bytes);
        return DataConverter::readText(dir / "t.csv");
    };
    EXPECT_EQ(decode("caf\xC3\xA9,x"), "caf\u00e9,x");
    // A UTF-8 byte-order mark never becomes part of the first header.
    EXPECT_EQ(decode("\xEF\xBB\xBFid,name\n"), "id,name\n");
    // Parsing the decoded text gives "id" as the first cell, so the mark cannot hide inside the
    // first header.
    EXPECT_EQ(DataConverter::parseDelimited(decode("\xEF\xBB\xBFid,name\n"), ',')[0][0], "id");
    EXPECT_EQ(decode(std::string("\xFF\xFE" "a\0\xE9\0", 6)), "a\u00e9");
    // The FE FF mark selects big-endian UTF-16: 00 61 gives "a", 00 E9 gives "é", and the
    // surrogate pair D8 3D DE 00 gives U+1F600.
    EXPECT_EQ(decode(std::string("\xFE\xFF\0a\0\xE9\xD8\x3D\xDE\x00", 10)), "a\u00e9\U0001F600");
    // There is no mark here: the NUL in every odd byte marks UTF-16LE, and 'E9 00' decodes as é
    // rather than as Windows-1252.
    EXPECT_EQ(decode(std::string("n\0a\0m\0\xE9\0,\0x\0", 12)), "nam\u00e9,x");
    // ASCII in UTF-16 or UTF-32 without a mark passes for UTF-8: its NUL bytes tell it first.
    EXPECT_EQ(decode(std::string("a\0,\0b\0\n\0", 8)), "a,b\n");
    EXPECT_EQ(decode(std::string("\0a\0,\0b\0\n", 8)), "a,b\n");
    EXPECT_EQ(decode(std::string("a\0\0\0,\0\0\0\xE9\0\0\0", 12)), "a,\u00e9");
    EXPECT_EQ(decode(std::string("\0\0\0a\0\0\0,\0\x01\xF6\0", 12)), "a,\U0001F600");
    // Windows-1252 text of even length is not taken for UTF-16 without NUL bytes to show it.
    EXPECT_EQ(decode("ab\xE9" "c"), "ab\u00e9c");
    // In Windows-1252, 0x80 is the euro sign and 0x93 and 0x94 are the curly double quotes.
    EXPECT_EQ(decode("\x80 \x93q\x94"), "\u20ac \u201cq\u201d");
    // Bytes Windows-1252 leaves undefined fall through to Latin-1.
    EXPECT_EQ(decode("\x81\xE9"), "\u0081\u00e9");
    EXPECT_EQ(decode(""), "");
}

// UTF-32 with its byte-order mark, in either byte order, from code points.
std::string utf32(const std::u32string& text, bool bigEndian) {
    // Each code point becomes four bytes, most significant first when bigEndian (shifts 24, 16, 8,
    // 0) and least significant first otherwise. For example, the leading U+FEFF becomes 00 00 FE
    // FF or FF FE 00 00.
    std::string bytes;
    for (char32_t c : U"\uFEFF" + text)
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((c >> (bigEndian ? 24 - 8 * i : 8 * i)) & 0xFF);
    return bytes;
}

TEST(ReadText, UTF32WithAByteOrderMarkReadsAsUTF16Does) {
    TempDir in, out;
    const std::u32string srt = U"1\r\n00:00:01,000 --> 00:00:02,500\r\nCaf\u00e9 \U0001F600\r\n";
    for (bool bigEndian : {false, true}) {
        const auto source = in / (bigEndian ? "be.srt" : "le.srt");
        testing::writeFile(source, utf32(srt, bigEndian));
        // Both byte orders must decode to the same text, CRLF line ends included, before the
        // conversion to VTT is checked.
        EXPECT_EQ(DataConverter::readText(source), "1\r\n00:00:01,000 --> 00:00:02,500\r\nCaf\u00e9 \U0001F600\r\n");
        const auto vtt = convert(source, F::srt, F::vtt, out.path());
        EXPECT_EQ(testing::readText(vtt), "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nCaf\u00e9 \U0001F600\n");
    }
    // A UTF-16LE mark followed by text that is no UTF-32 stays UTF-16.
    testing::writeFile(in / "t.csv", std::string("\xFF\xFE\0\0a\0", 6));
    // The six bytes read as UTF-16LE units: the FF FE mark, then 00 00 giving a NUL, then 61 00
    // giving "a".
    EXPECT_EQ(DataConverter::readText(in / "t.csv"), std::string("\0a", 2));
}

// Peers read what we wrote.
TEST(DataConvert, PeersReadOurTables) {
    // These are fatal assertions: without the peers the test fails rather than passing silently.
    ASSERT_TRUE(peerInstalled("mlr"));
    ASSERT_TRUE(peerInstalled("python3"));
    TempDir in, out;
    auto source = in / "mixed.csv";
    // The CRLF source holds a quoted comma with doubled quotes, a quoted embedded newline, an
    // empty cell, a tab and non-ASCII letters. These are the cases a peer reader would mis-split
    // if the writers quoted them wrongly.
    testing::writeFile(source, "id,text,price,flag\r\n1,\"comma, and \"\"quotes\"\"\",2.50,TRUE\r\n2,\"two\nlines\",,no\r\n3,caf\u00e9\t\u00fc,1e3,null\r\n");
    auto csv = convert(source, F::csv, F::csv, out.path());
    auto tsv = convert(source, F::csv, F::tsv, out.path());
    auto json = convert(source, F::csv, F::json, out.path());

    auto viaMiller = run("mlr --icsv --ojson cat " + shellQuote(csv.string()));
    ASSERT_EQ(viaMiller.status, 0) << viaMiller.output;
    EXPECT_NE(viaMiller.output.find("\"text\": \"comma, and \\\"quotes\\\"\""), std::string::npos) << viaMiller.output;
    EXPECT_NE(viaMiller.output.find("\"text\": \"two\\nlines\""), std::string::npos) << viaMiller.output;
    auto tsvRows = run("mlr --icsv --ifs tab --ojson cat " + shellQuote(tsv.string()) + " | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))'");
    // The TSV is read by Miller with a tab separator and its rows are counted by Python: three
    // data rows under the header.
    EXPECT_EQ(tsvRows.output, "3\n");

    // The JSON writer infers types: 2.50 becomes 2.5, 1e3 becomes 1000.0, TRUE becomes true, and
    // both the empty cell and "null" become null, while "no" stays a string.
    auto check = run("python3 -c " +
                     shellQuote("import json,sys\n"
                                "rows = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                "assert rows[0] == {'id': 1, 'text': 'comma, and \"quotes\"', 'price': 2.5, 'flag': True}, rows[0]\n"
                                "assert rows[1] == {'id': 2, 'text': 'two\\nlines', 'price': None, 'flag': 'no'}, rows[1]\n"
                                "assert rows[2] == {'id': 3, 'text': 'caf\\u00e9\\t\\u00fc', 'price': 1000.0, 'flag': None}, rows[2]\n"
                                "print('ok')\n") +
                     " " + shellQuote(json.string()));
    EXPECT_EQ(check.output, "ok\n");
}

// A first row shorter than later ones (a title or comment line above the real header): every
// target keeps every cell, read back by peers that take the header as the column names.
TEST(DataConvert, RaggedTablesKeepEveryCellInEveryTarget) {
    ASSERT_TRUE(peerInstalled("python3"));
    TempDir in, out;
    auto source = in / "r.csv";
    testing::writeFile(source, "# comment line\na,b,c\n1,2,3\n4,5\n");
    ConversionLogger::shared().clear();
    const auto json = convert(source, F::csv, F::json, out.path());
    auto entries = ConversionLogger::shared().entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2].level, ConversionLogger::Level::warning);
    // The second-to-last log entry is the warning. Rows are numbered from 1, so row 2 is "a,b,c"
    // with its 3 cells against the 1-cell first row taken as the header.
    EXPECT_EQ(entries[entries.size() - 2].message, "Row 2 has 3 cells, the header 1: the header was widened to 3 columns");
    EXPECT_EQ(entries[entries.size() - 2].detail, "r.csv");
    // Header cells added by widening are named by their 1-based column, column2 and column3, and
    // "a,b,c" becomes the first data row.
    auto check = run("python3 -c " +
                     shellQuote("import json,sys\n"
                                "rows = json.load(open(sys.argv[1]))\n"
                                "assert rows == [{'# comment line': 'a', 'column2': 'b', 'column3': 'c'},\n"
                                "                {'# comment line': 1, 'column2': 2, 'column3': 3},\n"
                                "                {'# comment line': 4, 'column2': 5, 'column3': None}], rows\n"
                                "print('ok')\n") +
                     " " + shellQuote(json.string()));
    EXPECT_EQ(check.output, "ok\n");

    // CSV and TSV: a rectangular table whose header has an empty cell for each column it lacked.
    const std::string readDelimited = "import csv,sys\n"
                                      "rows = list(csv.reader(open(sys.argv[1], newline=''), delimiter=sys.argv[2]))\n"
                                      "assert rows == [['# comment line', '', ''], ['a', 'b', 'c'], ['1', '2', '3'], ['4', '5', '']], rows\n"
                                      "print('ok')\n";
    const auto tsv = convert(source, F::csv, F::tsv, out.path());
    EXPECT_EQ(run("python3 -c " + shellQuote(readDelimited) + " " + shellQuote(tsv.string()) + " '\t'").output, "ok\n");
    const auto csv = convert(in / "r.csv", F::csv, F::csv, out.path());
    EXPECT_EQ(run("python3 -c " + shellQuote(readDelimited) + " " + shellQuote(csv.string()) + " ,").output, "ok\n");

    // HTML: a header cell over every column.
    const auto html = convert(source, F::csv, F::html, out.path());
    check = run("python3 -c " +
                shellQuote("import sys\n"
                           "from html.parser import HTMLParser\n"
                           "class P(HTMLParser):\n"
                           "    rows = []\n"
                           "    def handle_starttag(self, tag, attrs):\n"
                           "        if tag == 'tr': self.rows.append([])\n"
                           "        if tag in ('th', 'td'): self.rows[-1].append(tag)\n"
                           "p = P(); p.feed(open(sys.argv[1]).read())\n"
                           "print([len(r) for r in p.rows], p.rows[0])\n") +
                " " + shellQuote(html.string()));
    // Only the first row gains header cells: the short last row "4,5" keeps its two cells, while
    // the header row and the two full rows have three.
    EXPECT_EQ(check.output, "[3, 3, 3, 2] ['th', 'th', 'th']\n");

    // A JSON source of arrays, whose first is the shortest, to CSV: nothing dropped either.
    testing::writeFile(in / "arrays.json", "[[\"x\"],[1,2,3]]");
    const auto fromArrays = convert(in / "arrays.json", F::json, F::csv, out.path());
    // The first array ["x"] acts as the header and is padded with two empty cells to the width of
    // [1,2,3].
    EXPECT_EQ(testing::readText(fromArrays), "x,,\n1,2,3\n");

    // A table whose rows are as wide as its header gets no warning.
    testing::writeFile(in / "even.csv", "a,b\n1,2\n");
    ConversionLogger::shared().clear();
    convert(in / "even.csv", F::csv, F::json, out.path());
    for (const auto& entry : ConversionLogger::shared().entries()) EXPECT_NE(entry.level, ConversionLogger::Level::warning);
    // A table measured again after a wider row leaves no first attempt behind.
    EXPECT_EQ(fileNames(out.path()), "arrays.csv,even.json,r.csv,r.html,r.json,r.tsv");

    // One row of ten thousand cells under thousands of short ones: widening every row to it would
    // write twenty million cells out of 14 KB, so the table is refused, in every target, with nothing written.
    std::string wide;
    for (int i = 0; i < 2000; ++i) wide += "x\n";
    // The file is 2000 × 2 + 10000 + 1 = 14,001 bytes. The 10,000 commas make a row of 10,001
    // cells, and 2001 rows × 10,001 columns is about twenty million cells.
    testing::writeFile(in / "wide.csv", wide + std::string(10000, ',') + "\n");
    for (F target : {F::csv, F::json, F::html, F::markdown}) {
        auto e = conversionError([&] { convert(in / "wide.csv", F::csv, target, out.path()); });
        EXPECT_EQ(e.kind(), ConversionError::Kind::beyondLimit);
        EXPECT_NE(std::string(e.what()).find("its 2001 rows are filled out to the 10001 columns"), std::string::npos) << e.what();
    }
    // None of the four refused targets left a file behind.
    EXPECT_EQ(fileNames(out.path()), "arrays.csv,even.json,r.csv,r.html,r.json,r.tsv");

    // A table the file system cuts short (here a child's file size limit) fails and leaves no part of it.
    std::string rows = "a,b\n";
    for (int i = 0; i < 20000; ++i) rows += std::to_string(i) + ",row\n";
    testing::writeFile(in / "long.csv", rows);
    // The child process carries the file size limit, so the test process itself can still write
    // freely.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            // About twenty thousand rows written as JSON run well past the 4096-byte limit set
            // above.
            DataConverter::convert(in / "long.csv", F::csv, F::json, out / "long.json");
        } catch (const std::exception&) {
            // _exit ends the forked copy without running exit handlers or flushing stdio buffers
            // it inherited from the test process. Exit status 0 means the conversion threw; 1
            // means it reported success.
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut table was reported as written";
    // long.json is absent, so the cut output was removed rather than left half written.
    EXPECT_EQ(fileNames(out.path()), "arrays.csv,even.json,r.csv,r.html,r.json,r.tsv");
}

TEST(DataConvert, FFprobeReadsOurSubtitles) {
    ASSERT_TRUE(peerInstalled("ffprobe"));
    TempDir in, out;
    auto source = in / "film.vtt";
    // The source holds a NOTE block, a cue identifier, cue settings, a timestamp without hours and
    // one with hours, so both converted files must drop or carry each of these in a form ffprobe
    // accepts.
    testing::writeFile(source, "WEBVTT\n\nNOTE skip me\n\nid1\n00:01.000 --> 00:02.500 align:start\nOne\n\n01:00:00.000 --> 01:00:01.000\nTwo\nlines\n");
    for (F target : {F::srt, F::vtt}) {
        auto written = convert(source, F::vtt, target, out.path());
        auto probe = run("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " + shellQuote(written.string()));
        EXPECT_EQ(probe.status, 0) << probe.output;
        // There are exactly two packets. One starts at 1.0 and lasts 2.5 − 1.0 = 1.5 s, so the
        // NOTE block was not taken as a cue, and the other starts at 3600 s, so the hour field was
        // read.
        EXPECT_EQ(probe.output, "1.000000,1.500000\n3600.000000,1.000000\n") << target.displayName();
    }
}

}  // namespace
}  // namespace calvoro
