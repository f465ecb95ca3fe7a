#include <gtest/gtest.h>

#include "platform/text/unicode/encodings.h"
#include "platform/text/unicode/regex.h"
#include "platform/text/xml_text.h"

using namespace calvoro::text;

TEST(Encodings, UTF8IsStrict) {
    EXPECT_EQ(decode("caf\xC3\xA9", Encoding::utf8), "caf\xC3\xA9");
    EXPECT_EQ(decode("\xEF\xBB\xBFhi", Encoding::utf8), "hi");
    EXPECT_FALSE(decode("caf\xE9", Encoding::utf8));          // Latin-1 byte
    EXPECT_FALSE(decode("\xC0\xAF", Encoding::utf8));          // overlong
    EXPECT_FALSE(decode("\xED\xA0\x80", Encoding::utf8));      // surrogate
    EXPECT_FALSE(decode("\xF4\x90\x80\x80", Encoding::utf8));  // past U+10FFFF
    EXPECT_FALSE(decode("ab\xE2\x82", Encoding::utf8));        // cut short
}

TEST(Encodings, UTF16FollowsTheByteOrderMark) {
    EXPECT_EQ(decode(std::string("\xFF\xFEh\0i\0", 6), Encoding::utf16), "hi");
    EXPECT_EQ(decode(std::string("\xFE\xFF\0h\0i", 6), Encoding::utf16), "hi");
    EXPECT_EQ(decode(std::string("\0h\0i", 4), Encoding::utf16), "hi");  // big-endian without a mark
    EXPECT_FALSE(decode(std::string("\xFF\xFEh\0i", 5), Encoding::utf16));
    EXPECT_FALSE(decode(std::string("\xFF\xFE\x00\xD8\x41\x00", 6), Encoding::utf16));  // lone high surrogate
    EXPECT_TRUE(hasUTF16ByteOrderMark("\xFF\xFE"));
    EXPECT_FALSE(hasUTF16ByteOrderMark("\xEF\xBB\xBF"));
}

TEST(Encodings, SingleByteTables) {
    EXPECT_EQ(decode("\xE9\x80", Encoding::isoLatin1), "\xC3\xA9\xC2\x80");
    EXPECT_EQ(decode("\x80\x93", Encoding::windowsCP1252), "\xE2\x82\xAC\xE2\x80\x9C");
    EXPECT_FALSE(decode("a\x81", Encoding::windowsCP1252));
    EXPECT_EQ(decode("\x8E\xA5", Encoding::macOSRoman), "\xC3\xA9\xE2\x80\xA2");
}

TEST(Encodings, APageDeclaresItsCharacterSetAsABrowserFindsIt) {
    EXPECT_EQ(declaredHTMLCharset("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"), "Shift_JIS");
    EXPECT_EQ(declaredHTMLCharset("<META HTTP-EQUIV=content-type CONTENT='text/html;charset=\"big5\"'>"), "big5");
    EXPECT_EQ(declaredHTMLCharset("<meta charset='euc-kr'><meta charset=koi8-r>"), "euc-kr");
    EXPECT_EQ(declaredHTMLCharset("<!-- <meta charset=gb2312> --><meta\tcharset = \" iso-8859-2 \" />"), "iso-8859-2");
    // An XML declaration is no declaration of HTML: the <meta> after it is, as browsers read it.
    EXPECT_FALSE(declaredHTMLCharset("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><html/>"));
    EXPECT_EQ(xmlDeclaredEncoding("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><html/>"), "ISO-8859-2");
    EXPECT_EQ(declaredHTMLCharset("<?xml version=\"1.0\" encoding=\"UTF-8\"?><html><meta charset=\"Shift_JIS\">"), "Shift_JIS");
    EXPECT_FALSE(xmlDeclaredEncoding(" <?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>"));
    // Not a declaration: another meta's content, a word in the text, a meta past the first kilobyte.
    EXPECT_FALSE(declaredHTMLCharset("<meta name=\"description\" content=\"charset=big5\"><metadata charset=big5>"));
    EXPECT_FALSE(declaredHTMLCharset("<p>charset=big5</p>"));
    EXPECT_FALSE(declaredHTMLCharset(std::string(1024, ' ') + "<meta charset=big5>"));
    EXPECT_FALSE(declaredHTMLCharset("<meta charset=\"big5"));
}

TEST(Encodings, DeclaredCharacterSetsAreReadAsBrowsersReadThem) {
    const std::pair<const char*, std::string> pages[] = {
        {"Shift_JIS", "\x82\xCC\x8A\x4A\x94\xAD\x82\xCD\x81\x41\x31\x39\x39\x30"},
        {"euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE"},
        {"gb2312", "\xD6\xD0\xCE\xC4"},
        {"big5", "\xA4\xA4\xA4\xE5"},
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4"},
        {"iso-8859-2", "\xA3\xF3\x64\xBC"},
        {"iso-8859-1", "\x93x\x94"},
    };
    const char* expected[] = {"の開発は、1990", "한국어", "中文", "中文", "Привет", "Łódź", "“x”"};
    for (size_t i = 0; i < std::size(pages); ++i) EXPECT_EQ(decodeDeclared(pages[i].second, pages[i].first), expected[i]) << pages[i].first;
    // A byte the set does not hold is replaced, not a reason to drop the declaration.
    const auto damaged = decodeDeclared("a\x82\xFF" "b\x82\xCC", "shift_jis");
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->starts_with("a\xEF\xBF\xBD") && damaged->ends_with("bの")) << *damaged;
    // UTF-8 and UTF-16 labels, and names no table knows, leave the reading to the caller.
    EXPECT_FALSE(decodeDeclared("abc", "UTF-8"));
    EXPECT_FALSE(decodeDeclared("abc", "utf-16"));
    EXPECT_FALSE(decodeDeclared("abc", "no-such-set"));
    EXPECT_FALSE(decodeDeclared("+ADw-script+AD4-", "utf-7"));
    EXPECT_FALSE(decodeDeclared("abc", ""));
}

TEST(Regex, MultilineAnchorsAndLineEnds) {
    Regex h1("(?m)^# (.+)$");
    EXPECT_EQ(h1.replaceAll("# One\ntext\n# Two", "<h1>$1</h1>"), "<h1>One</h1>\ntext\n<h1>Two</h1>");
    // "." stops before a carriage return, which also ends the line.
    EXPECT_EQ(h1.replaceAll("# One\r\nx", "<h1>$1</h1>"), "<h1>One</h1>\r\nx");
    Regex lazy("\\*(.+?)\\*");
    EXPECT_EQ(lazy.replaceAll("*a* and *b*\n*c\nd*", "<em>$1</em>"), "<em>a</em> and <em>b</em>\n*c\nd*");
    Regex head("<head[^>]*>", true);
    auto m = head.firstMatch("<html><HEAD lang=x>");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->begin, 6u);
    EXPECT_EQ(m->end, 19u);
    // Byte offsets stay byte offsets past multi-byte characters.
    EXPECT_EQ(Regex("b").firstMatch("\xC3\xA9" "b")->begin, 2u);
}

TEST(XMLText, ForbiddenCharactersAreDropped) {
    EXPECT_EQ(removingXMLForbiddenCharacters(std::string("a\x01" "b\tc\xEF\xBF\xBF" "d\x0B")), "ab\tcd");
    QString s = QString::fromUtf16(u"x\u0002y") + QChar(0xD800) + QStringLiteral("z");
    EXPECT_EQ(removingXMLForbiddenCharacters(s), QStringLiteral("xyz"));
    // Ill-formed UTF-8 (a lone lead, a cut sequence, an overlong form, a surrogate, beyond
    // U+10FFFF, a stray continuation) becomes U+FFFD; well-formed characters pass.
    const std::string bad = "\xCCh|\xE2\x82|\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\x80|\xF0\x9F\x98\x80\xC3\xA9";
    EXPECT_EQ(removingXMLForbiddenCharacters(bad),
              "\xEF\xBF\xBDh|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD|\xF0\x9F\x98\x80\xC3\xA9");
}
