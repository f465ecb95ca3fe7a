/*
 * Tests the tar writer and reader. The writer cases cover how createTARData lays out headers,
 * modes, checksums, padding and the end marker, and how long paths go to a prefix split or to pax
 * records that GNU tar, bsdtar and Python's tarfile can list. The reader cases cover how
 * extractTAR handles names, pax and GNU records, size fields, truncation, links, sparse files and
 * limits. addEntry, paxRecord and addSparse build archives by hand, so each case sets exactly the
 * bytes it needs. corruptText returns a corrupt-file error's text and fails the test when nothing
 * is thrown.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "converters/archive/tar_archive.h"
#include "core/conversion_error.h"
#include "support/archive_test_util.h"

using namespace calvoro;
using namespace calvoro::archive_testing;
using calvoro::testing::TempDir;
namespace fs = std::filesystem;
namespace AC = calvoro::ArchiveConverter;

namespace {

// Appends a header with content's size in octal, then the content, then zeros up to the next
// 512-byte boundary. (512 - n % 512) % 512 gives 0 for content that is already whole blocks: 512
// bytes add none and 513 add 511. No end marker is written.
void addEntry(std::vector<uint8_t>& tar, const std::string& name, char type, const std::string& content, const std::string& prefix = {}) {
    auto h = tarHeader(name, type, octal(content.size()), prefix);
    tar.insert(tar.end(), h.begin(), h.end());
    tar.insert(tar.end(), content.begin(), content.end());
    tar.resize(tar.size() + (512 - content.size() % 512) % 512, 0);
}

// One pax record: its length counts itself.
std::string paxRecord(const std::string& key, const std::string& value) {
    // body counts the space, the '=' and the newline around key and value, and length grows until
    // its own digits plus body equal it. For size=5, body is 8 and length 9 fits at once: '9
    // size=5\n' is 9 bytes.
    const size_t body = 1 + key.size() + 1 + value.size() + 1;
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length) ++length;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

// Only a ConversionError is caught; any other exception passes out of the test body.
std::string corruptText(const std::function<void()>& body) {
    try {
        body();
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.kind(), ConversionError::Kind::corruptFile);
        return e.what();
    }
    ADD_FAILURE() << "no error thrown";
    return {};
}

}  // namespace

TEST(TarWriter, LayoutOfFoldersFilesAndPadding) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    // An empty folder gives only the two zero blocks that end an archive.
    EXPECT_EQ(AC::createTARData(dir / "empty"), std::vector<uint8_t>(1024, 0));

    fs::create_directories(dir / "one" / "docs");
    auto one = AC::createTARData(dir / "one");
    // One folder is one 512-byte header plus the 1024-byte end marker; its name ends in '/', its
    // type is '5' and its mode at offset 100 is 0000755.
    ASSERT_EQ(one.size(), 1536u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(one.data())), "docs/");
    EXPECT_EQ(one[156], '5');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(one.data() + 100)), "0000755");

    fs::create_directories(dir / "a" / "a");
    auto a = AC::createTARData(dir / "a");
    // For the folder entry of a/a, the checksum field at offset 148 ends in a NUL and then a
    // space.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + 148), 8), std::string("006165\0 ", 8));

    fs::path sizes = dir / "sizes";
    calvoro::testing::writeFile(sizes / "e0", std::string());
    calvoro::testing::writeFile(sizes / "e512", std::string(512, 'x'));
    calvoro::testing::writeFile(sizes / "e513", std::string(513, 'y'));
    auto s = AC::createTARData(sizes);
    // headers 3 x 512, data 0 + 512 + 1024, end marker 1024
    EXPECT_EQ(s.size(), 3 * 512u + 512 + 1024 + 1024);
    // The first header holds mode 0000644, and its owner id at offset 108 is zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data() + 100)), "0000644");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data() + 108)), "0000000");
}

// Paths that fit the name field or a name/prefix split stay plain ustar; longer ones, empty
// folders among them, go into pax path records that GNU tar, bsdtar and Python read.
TEST(TarWriter, LongPathsSplitOrGoToPaxRecords) {
    TempDir dir;
    fs::path root = dir / "long";
    std::string hundred = std::string(96, 'd') + "/abc";  // exactly 100 bytes
    calvoro::testing::writeFile(root / hundred, std::string("x"));
    // The path is 232 bytes. The only slash where both parts fit splits it into a 141-byte prefix
    // and a 90-byte name, within ustar's 155-byte prefix and 100-byte name.
    std::string deep = std::string(120, 'p') + "/" + std::string(20, 'q') + "/" + std::string(90, 'n');
    calvoro::testing::writeFile(root / deep, std::string("y"));
    const std::string bare = std::string(113, 'b') + ".txt";  // 117 bytes, no folder to split at
    calvoro::testing::writeFile(root / bare, std::string("z"));
    // The 200-byte first folder is too long for the prefix, so no split fits.
    const std::string unsplittable = std::string(200, 'p') + "/" + std::string(50, 'n');
    calvoro::testing::writeFile(root / unsplittable, std::string("w"));
    // A 120-byte empty folder, 121 bytes with its slash, has no slash to split at and is past the
    // name field.
    const std::string emptyLong = std::string(120, 'e');
    fs::create_directories(root / emptyLong);
    auto tar = AC::createTARData(root);
    // The first header carries the ustar magic at offset 257.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tar.data() + 257), 5), "ustar");

    TempDir out;
    AC::extractTAR(tar, out.path());
    auto contents = treeContents(out.path());
    EXPECT_EQ(contents[hundred], bytesOf("x"));
    EXPECT_EQ(contents[deep], bytesOf("y"));
    EXPECT_EQ(contents[bare], bytesOf("z"));
    EXPECT_EQ(contents[unsplittable], bytesOf("w"));
    EXPECT_TRUE(fs::is_directory(out.path() / emptyLong));

    calvoro::testing::writeFile(dir / "l.tar", tar);
    const std::string quoted = calvoro::testing::shellQuote((dir / "l.tar").string());
    for (const std::string& lister : {std::string("tar -tf "), std::string("bsdtar -tf "),
                                      std::string("python3 -c 'import sys, tarfile; print(*tarfile.open(sys.argv[1]).getnames(), sep=\"\\n\")' ")}) {
        // The program name is the lister's text up to its first space, so a missing tar, bsdtar or
        // python3 fails the test.
        ASSERT_TRUE(calvoro::testing::peerInstalled(lister.substr(0, lister.find(' '))));
        auto r = calvoro::testing::run(lister + quoted);
        EXPECT_EQ(r.status, 0) << lister << r.output;
        for (const std::string& name : {hundred, deep, bare, unsplittable})
            EXPECT_NE(r.output.find(name + "\n"), std::string::npos) << lister << name << "\n" << r.output;
        EXPECT_NE(r.output.find(emptyLong), std::string::npos) << lister << r.output;
    }
}

TEST(TarReader, ReadsPeerArchives) {
    ASSERT_TRUE(calvoro::testing::peerInstalled("tar"));
    TempDir dir;
    calvoro::testing::writeFile(dir / "src" / "a.txt", std::string("alpha"));
    // A name in UTF-8 and a hidden file must come back unchanged.
    calvoro::testing::writeFile(dir / "src" / "sub" / "\xC3\xA9t\xC3\xA9.txt", std::string(3000, 'b'));
    calvoro::testing::writeFile(dir / "src" / ".hidden", std::string("h"));
    // GNU tar writes the same tree in each of three formats, and each unpacked tree must match the
    // source.
    for (const char* format : {"ustar", "posix", "gnu"}) {
        auto r = calvoro::testing::run("tar --format=" + std::string(format) + " -C " +
                                       calvoro::testing::shellQuote((dir / "src").string()) + " -cf " +
                                       calvoro::testing::shellQuote((dir / "p.tar").string()) + " .");
        ASSERT_EQ(r.status, 0) << r.output;
        TempDir out;
        AC::extractTAR(calvoro::testing::readFile(dir / "p.tar"), out.path());
        EXPECT_EQ(treeContents(out.path()), treeContents(dir / "src")) << format;
    }
}

TEST(TarReader, EntriesNamesAndEnd) {
    std::vector<uint8_t> tar;
    // Leading '../' and '/' are stripped, so these entries land as x.txt and etc/hosts inside the
    // target.
    addEntry(tar, "../../x.txt", '0', "up");
    addEntry(tar, "/etc/hosts", '0', "abs");
    // A prefix of 'docs' joins the name as docs/a.txt.
    addEntry(tar, "a.txt", '0', "prefixed", "docs");
    addEntry(tar, "dup", '0', "first");
    // For a repeated name, the later entry's content wins.
    addEntry(tar, "dup", '0', "second");
    addEntry(tar, "folder/", '5', "");
    // The pax path record renames the next member, short.txt, to from/pax/header.txt; the record's
    // 28 counts its own line.
    addEntry(tar, "PaxHeaders/long", 'x', "28 path=from/pax/header.txt\n");
    addEntry(tar, "short.txt", '0', "fifteen bytes!!");
    // A pax size stands for the header's own.
    addEntry(tar, "PaxHeaders/sized", 'x', paxRecord("size", "5"));
    // The header says size 0, but the pax size of 5 makes the reader take 5 bytes, which 507 zeros
    // pad to a block.
    auto sized = tarHeader("sized.txt", '0', octal(0));
    tar.insert(tar.end(), sized.begin(), sized.end());
    for (char c : std::string("12345")) tar.push_back(static_cast<uint8_t>(c));
    tar.resize(tar.size() + 507, 0);
    // Two zero blocks end the archive, so the entry after them is never read.
    tar.resize(tar.size() + 1024, 0);
    addEntry(tar, "after-end.txt", '0', "never read");

    TempDir out;
    AC::extractTAR(tar, out.path());
    std::map<std::string, std::vector<uint8_t>> expected = {
        {"x.txt", bytesOf("up")},           {"etc/hosts", bytesOf("abs")},
        {"docs/a.txt", bytesOf("prefixed")}, {"dup", bytesOf("second")},
        {"from/pax/header.txt", bytesOf("fifteen bytes!!")}, {"sized.txt", bytesOf("12345")},
    };
    EXPECT_EQ(treeContents(out.path()), expected);
    EXPECT_TRUE(fs::is_directory(out.path() / "folder"));  // kept, though empty

    TempDir none;
    // No bytes at all, or only the end marker, unpack to nothing.
    AC::extractTAR({}, none.path());
    AC::extractTAR(std::vector<uint8_t>(1024, 0), none.path());
    EXPECT_TRUE(fs::is_empty(none.path()));
}

TEST(TarReader, SizeFieldForms) {
    std::vector<uint8_t> tar;
    // Eleven octal digits ending in a space give 10 bytes.
    auto h = tarHeader("ten", '0', std::string("00000000012 ", 12));
    tar.insert(tar.end(), h.begin(), h.end());
    std::string ten = "0123456789";
    tar.insert(tar.end(), ten.begin(), ten.end());
    tar.resize(1024, 0);
    // A size field of all NULs reads as 0.
    auto z = tarHeader("zero", '0', std::string(12, '\0'));
    tar.insert(tar.end(), z.begin(), z.end());
    tar.resize(tar.size() + 1024, 0);
    TempDir out;
    AC::extractTAR(tar, out.path());
    EXPECT_EQ(calvoro::testing::readText(out.path() / "ten"), ten);
    EXPECT_EQ(fs::file_size(out.path() / "zero"), 0u);

    // Each form is refused: a minus sign, a 9 that octal lacks, and a field whose first byte has
    // its high bit set.
    for (const std::string& field : {std::string("-0000000012"), std::string("00000009999"), std::string("\x80\0\0\0\0\0\0\0\0\0\0\x0A", 12)}) {
        std::vector<uint8_t> bad = tarHeader("bad.bin", '0', field);
        bad.resize(bad.size() + 1536, 0);
        TempDir o;
        EXPECT_EQ(corruptText([&] { AC::extractTAR(bad, o.path()); }), "File appears corrupt: TAR entry 'bad.bin' has an invalid size");
    }
}

TEST(TarReader, TruncatedAndRefusedEntries) {
    std::vector<uint8_t> tar;
    addEntry(tar, "ok.txt", '0', "ok");
    // The 4000 bytes pad to 4096, so cutting 2048 leaves big.bin's data short, after ok.txt has
    // already been written.
    addEntry(tar, "big.bin", '0', std::string(4000, 'b'));
    tar.resize(tar.size() - 2048);
    TempDir out;
    EXPECT_EQ(corruptText([&] { AC::extractTAR(tar, out.path()); }), "File appears corrupt: TAR entry 'big.bin' exceeds archive bounds");
    // ok.txt stays on disk, since entries are written as they are read.
    EXPECT_TRUE(fs::exists(out.path() / "ok.txt"));

    std::vector<uint8_t> links;
    for (const char* n : {"f1", "f2", "f3", "f4", "f5"}) addEntry(links, n, '0', "data");
    // Type '2' is a symlink; the refusal names it, and the five files before it are still written.
    addEntry(links, "link", '2', "");
    links.resize(links.size() + 1024, 0);
    TempDir o1;
    EXPECT_EQ(refusalText([&] { AC::extractTAR(links, o1.path()); }),
              "This archive contains 1 symlink(s) or special file(s) (link) that can't be represented in "
              "the target format without corrupting the tree.");
    EXPECT_EQ(treeContents(o1.path()).size(), 5u);

    std::vector<uint8_t> many;
    // Five hard links of type '1'. The message lists three names, with the escape byte shown as
    // \x1b, and counts the rest.
    for (const char* n : {"a", "b\x1b[2J", "c", "d", "e"}) addEntry(many, n, '1', "");
    TempDir o2;
    EXPECT_NE(refusalText([&] { AC::extractTAR(many, o2.path()); }).find("contains 5 hard link(s) (a, b\\x1b[2J, c and 2 more)"),
              std::string::npos);

    // Hard links are named as such beside the other links.
    std::vector<uint8_t> mixed;
    addEntry(mixed, "f", '0', "data");
    // h is a hard link whose target is f.
    const auto hard = tarHeader("h", '1', octal(0), {}, "f");
    mixed.insert(mixed.end(), hard.begin(), hard.end());
    addEntry(mixed, "s", '2', "");
    TempDir o3;
    EXPECT_EQ(refusalText([&] { AC::extractTAR(mixed, o3.path()); }),
              "This archive contains 1 hard link(s) (h) and 1 symlink(s) or special file(s) (s) that can't be represented in the "
              "target format without corrupting the tree.");

    // A hard link to its own name after that file was written (Debian's binutils source holds one
    // for every file) leaves that file as it is; one before its file, or to another name, is refused.
    std::vector<uint8_t> selfLinked;
    // This link comes before the file it names, so it is refused; only its header is erased later
    // to build the passing case.
    const auto early = tarHeader("dir/late", '1', octal(0), {}, "dir/late");
    selfLinked.insert(selfLinked.end(), early.begin(), early.end());
    addEntry(selfLinked, "dir/a", '0', "first");
    addEntry(selfLinked, "dir/late", '0', "late");
    // Two self links that follow their files; the './' prefix is dropped before the names are
    // compared.
    for (const auto& [name, target] : {std::pair{"dir/a", "dir/a"}, {"./dir/late", "dir/late"}}) {
        const auto link = tarHeader(name, '1', octal(0), {}, target);
        selfLinked.insert(selfLinked.end(), link.begin(), link.end());
    }
    // A pax linkpath or a GNU long link name names the target too.
    addEntry(selfLinked, "pax", 'x', paxRecord("linkpath", "dir/a"));
    // The header's own target, 'elsewhere', is overruled by the pax linkpath dir/a, which makes
    // this a self link.
    const auto paxLink = tarHeader("dir/a", '1', octal(0), {}, "elsewhere");
    selfLinked.insert(selfLinked.end(), paxLink.begin(), paxLink.end());
    // Type 'K' carries a long link name, dir/late, which overrules the next header's target.
    addEntry(selfLinked, "././@LongLink", 'K', "dir/late");
    const auto longLink = tarHeader("dir/late", '1', octal(0), {}, "elsewhere");
    selfLinked.insert(selfLinked.end(), longLink.begin(), longLink.end());
    TempDir o4;
    // Only the early link is named, and dir/a and dir/late are still written in full before the
    // refusal.
    EXPECT_EQ(refusalText([&] { AC::extractTAR(selfLinked, o4.path()); }),
              "This archive contains 1 hard link(s) (dir/late) that can't be represented in the target format without corrupting "
              "the tree.");
    std::map<std::string, std::vector<uint8_t>> kept = {{"dir/a", bytesOf("first")}, {"dir/late", bytesOf("late")}};
    EXPECT_EQ(treeContents(o4.path()), kept);
    // Erasing the first 512 bytes drops the early link's header, and the rest then unpacks with no
    // refusal.
    selfLinked.erase(selfLinked.begin(), selfLinked.begin() + 512);
    TempDir o5;
    AC::extractTAR(selfLinked, o5.path());
    EXPECT_EQ(treeContents(o5.path()), kept);
}

// An archive cut short anywhere but at the end of a member is damaged, as GNU tar says: inside
// a pax header or a GNU long name (whose member would otherwise go missing without a word),
// inside a header block, or in the padding after the last member.
TEST(TarReader, AnArchiveCutInsideAHeaderOrPaddingIsDamaged) {
    for (const char* tool : {"tar", "bsdtar"}) ASSERT_TRUE(calvoro::testing::peerInstalled(tool));
    TempDir dir;
    calvoro::testing::writeFile(dir / "src" / "a.txt", std::string("alpha\n"));
    calvoro::testing::writeFile(dir / "src" / std::string(150, 'n'), std::string("named\n"));
    const std::string d = calvoro::testing::shellQuote(dir.path().string());
    // a.txt first: the long name's own header record comes after it.
    auto r = calvoro::testing::run("cd " + d + "/src && tar --format=posix -cf ../posix.tar a.txt " + std::string(150, 'n') +
                                   " && tar --format=gnu -cf ../gnu.tar a.txt " + std::string(150, 'n'));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto posix = calvoro::testing::readFile(dir / "posix.tar");
    const auto gnu = calvoro::testing::readFile(dir / "gnu.tar");
    // A cut at 300 falls inside the first header block, and the other cuts fall further in; bsdtar
    // must reject each cut archive too.
    const std::string cutHeader = "File appears corrupt: TAR archive is cut short inside a member's header";
    for (const auto& [bytes, cut] : std::vector<std::pair<std::vector<uint8_t>, size_t>>{{posix, 2700}, {gnu, 1600}, {gnu, 1024 + 300}, {posix, 300}}) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> shortened(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        calvoro::testing::writeFile(dir / "cut.tar", shortened);
        EXPECT_NE(calvoro::testing::run("bsdtar -tf " + calvoro::testing::shellQuote((dir / "cut.tar").string())).status, 0);
        TempDir out;
        EXPECT_EQ(corruptText([&] { AC::extractTAR(shortened, out.path()); }), cutHeader);
    }

    // The padding after the last member's data, and an end marker cut short, which loses nothing.
    std::vector<uint8_t> tar;
    // 'seven b' is 7 bytes followed by 505 bytes of padding, and no end marker follows; cutting
    // the last 100 bytes leaves the padding short.
    addEntry(tar, "last.txt", '0', "seven b");
    TempDir out;
    EXPECT_EQ(corruptText([&] { AC::extractTAR(std::vector<uint8_t>(tar.begin(), tar.end() - 100), out.path()); }),
              "File appears corrupt: TAR entry 'last.txt' exceeds archive bounds");
    // 300 zero bytes after the padding are a partial end marker, which the reader accepts.
    tar.resize(tar.size() + 300, 0);
    TempDir whole;
    AC::extractTAR(tar, whole.path());
    EXPECT_EQ(calvoro::testing::readText(whole.path() / "last.txt"), "seven b");
}

namespace {

// A pax 0.1 sparse member: the map in a record, the stored pieces as its data.
void addSparse(std::vector<uint8_t>& tar, const std::string& name, uint64_t realSize, const std::string& map, const std::string& data) {
    // Writes a pax record with the real size, the name and the map of offset and length pairs,
    // then a member under GNUSparseFile.1/ whose data is the stored pieces end to end.
    addEntry(tar, "PaxHeaders/" + name, 'x',
             paxRecord("GNU.sparse.size", std::to_string(realSize)) + paxRecord("GNU.sparse.name", name) + paxRecord("GNU.sparse.map", map));
    addEntry(tar, "GNUSparseFile.1/" + name, '0', data);
}

}  // namespace

// What a member may not do is refused naming it: a sparse map that does not fit its data, a
// sparse file past the unpacking limit, a name longer than the system takes; and a target that
// holds fewer entries stops the unpacking before the first one too many is written.
TEST(TarReader, SparseMapsNamesAndCountsBeyondTheBoundsAreRefusedByName) {
    {
        std::vector<uint8_t> tar;
        // Pieces of 4 bytes at 1000 and at 2996 of a 3000-byte file; the second piece ends exactly
        // at 3000.
        addSparse(tar, "ok.bin", 3000, "1000,4,2996,4", "headtail");
        // The second piece starts at 1002, inside the first piece's bytes 1000 to 1003.
        addSparse(tar, "overlap.bin", 3000, "1000,4,1002,4", "headtail");
        TempDir out;
        EXPECT_EQ(corruptText([&] { AC::extractTAR(tar, out.path()); }),
                  "File appears corrupt: TAR entry 'overlap.bin' is a sparse file whose map is damaged");
        std::string expected(3000, '\0');
        expected.replace(1000, 4, "head").replace(2996, 4, "tail");
        // ok.bin is written in full before overlap.bin is refused: zeros, with head at 1000 and
        // tail at 2996.
        EXPECT_EQ(calvoro::testing::readText(out.path() / "ok.bin"), expected);
    }
    {
        std::vector<uint8_t> tar;
        // 3 << 30 bytes shows as 3.22 GB and the cap as 2.15 GB, in decimal gigabytes; nothing is
        // written for this entry.
        addSparse(tar, "huge.bin", 3ULL << 30, "0,4", "head");
        TempDir out;
        EXPECT_EQ(refusalText([&] { AC::extractTAR(tar, out.path()); }),
                  "TAR entry 'huge.bin' is a sparse file of 3.22 GB, too large to unpack: the unpacked files may come to 2.15 GB at most.");
        EXPECT_FALSE(fs::exists(out.path() / "huge.bin"));
    }
    {
        // GNU tar's own sparse header, its numbers past what octal holds in base-256 form: too
        // large, not damaged.
        auto header = tarHeader("gnu-sparse", 'S', octal(512));
        std::memcpy(header.data() + 257, "ustar  ", 8);
        // Marks a 12-byte field as base-256 by putting 0x80 in its first byte, then writes value
        // big-endian into its last 8 bytes.
        auto base256 = [&](size_t at, uint64_t value) {
            header[at] = 0x80;
            for (size_t i = 0; i < 8; ++i) header[at + 11 - i] = static_cast<uint8_t>(value >> (8 * i));
        };
        base256(386, 9999999488ULL);
        std::memcpy(header.data() + 398, "00000001000", 11);
        // The refusal reports 60 GB, which is the 60000000000 written here.
        base256(483, 60000000000ULL);
        std::vector<uint8_t> tar = header;
        // One block of data, then a two-block end marker that fill sets to zeros.
        tar.resize(tar.size() + 512 + 1024, 'd');
        std::fill(tar.end() - 1024, tar.end(), 0);
        TempDir out;
        EXPECT_EQ(refusalText([&] { AC::extractTAR(tar, out.path()); }),
                  "TAR entry 'gnu-sparse' is a sparse file of 60 GB, too large to unpack: the unpacked files may come to 2.15 GB at most.");
    }
    // A GNU long name of type 'L' names the next member; both lengths are refused, and the message
    // shows the first 80 characters followed by an ellipsis.
    for (size_t length : {300u, 70000u}) {
        std::vector<uint8_t> tar;
        addEntry(tar, "././@LongLink", 'L', std::string(length, 'n') + '\0');
        addEntry(tar, "cut", '0', "data");
        TempDir out;
        EXPECT_EQ(refusalText([&] { AC::extractTAR(tar, out.path()); }),
                  "The name '" + std::string(80, 'n') + "\u2026' is too long for a file on this system.")
            << length;
    }
    {
        std::vector<uint8_t> tar;
        for (const char* name : {"a/b", "a/c", "a/b", "d", "e"}) addEntry(tar, name, '0', name);
        AC::TarLimits limits;
        std::vector<size_t> counts;
        // The check receives the running count of entries, folders included, before each new one
        // is written; throwing from it stops the unpacking there.
        limits.entryCountCheck = [&](size_t count) {
            counts.push_back(count);
            if (count > 4) throw ConversionError::unrepresentableEntries("too many");
        };
        TempDir out;
        EXPECT_EQ(refusalText([&] { AC::extractTAR(tar, out.path(), {}, limits); }), "too many");
        EXPECT_EQ(counts, (std::vector<size_t>{2, 3, 4, 5}));  // a and a/b, a/c, d, e; a/b again adds nothing
        EXPECT_TRUE(fs::exists(out.path() / "d"));
        EXPECT_FALSE(fs::exists(out.path() / "e"));
    }
}
