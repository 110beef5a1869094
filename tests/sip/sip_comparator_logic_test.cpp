// The message comparator without its window: the line alignment, the page it writes, and
// which held message each new one replaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sip/sip_comparator.h"

using namespace AnalyzerProject;

namespace {

// Tests the SIP comparator's window-free parts. CommonPrefix and CommonSuffix find the unchanged
// ends of a line pair, AlignMessageLines pairs the lines of two messages or leaves a line alone,
// and ComparisonHtml renders those rows as a table whose differing middles are red and whose text
// is escaped. SipComparatorState holds two messages, A and B, fills the slot not filled last on
// each drop, and compares once both are held. Number, Pair, Row and Page rebuild the expected
// markup piece by piece so the tests can compare whole pages.
std::vector<std::string> Lines(std::initializer_list<const char*> texts)
{
    std::vector<std::string> lines;
    for (const char* t : texts)
        lines.push_back(std::string(t) + "\n");
    return lines;
}

// Line-number cell; kStar takes its place on the side a line is missing from, with kEmpty as the
// text cell.
std::string Number(uint32_t n) { return "<td bgcolor=yellow width=10>" + std::to_string(n) + "</td>\n"; }
const std::string kStar = "<td bgcolor=yellow width=10>*</td>\n";
const std::string kEmpty = "<td width=200></td>\n";

// Text cell of a paired line: common prefix, red differing middle and common suffix, each in its
// own font tag even when empty.
std::string Pair(const std::string& prefix, const std::string& middle, const std::string& suffix)
{
    return "<td width=200><font size=2>" + prefix + "</font><font color=red size=2>" + middle +
           "</font><font size=2>" + suffix + "</font></td>";
}

std::string Row(const std::string& cells) { return "<tr>\n" + cells + "</tr>\n"; }
std::string Page(const std::string& rows) { return "<html><body><table border=1>\n" + rows + "</table>\n</body></html>"; }

TEST(SipComparator, PrefixAndSuffix)
{
    // "CSeq: 10" is the common prefix and " INVITE" with its LF the common suffix; 8 + 8 = 16, the
    // length of the shorter line, so the two never overlap.
    EXPECT_EQ(CommonPrefix("CSeq: 10 INVITE\n", "CSeq: 100 INVITE\n"), 8u);
    EXPECT_EQ(CommonSuffix("CSeq: 10 INVITE\n", "CSeq: 100 INVITE\n"), 8u);
    // For equal lines the prefix takes everything, which leaves nothing for the suffix.
    EXPECT_EQ(CommonSuffix("abc\n", "abc\n"), 0u);
    EXPECT_EQ(CommonPrefix("abc\n", "abc\n"), 4u);
    // Never overlapping: "aa" against "aaa".
    EXPECT_EQ(CommonPrefix("aa", "aaa"), 2u);
    EXPECT_EQ(CommonSuffix("aa", "aaa"), 0u);
    EXPECT_EQ(CommonSuffix("xa", "ya"), 1u);
    EXPECT_EQ(CommonPrefix("", "abc"), 0u);
}

TEST(SipComparator, EscapesMarkup)
{
    EXPECT_EQ(EscapeHtml("<sip:a@b>;x=\"1&2\""), "&lt;sip:a@b&gt;;x=&quot;1&amp;2&quot;");
    // An apostrophe is not escaped.
    EXPECT_EQ(EscapeHtml("plain'text"), "plain'text");
}

TEST(SipComparator, CSeq9Against10)
{
    const auto a = Lines({"CSeq: 9 INVITE"});
    const auto b = Lines({"CSeq: 10 INVITE"});
    EXPECT_EQ(ComparisonHtml(a, b),
              Page(Row(Number(1) + Pair("CSeq: ", "9", " INVITE\n") + Number(1) + Pair("CSeq: ", "10", " INVITE\n"))));
}

TEST(SipComparator, CSeq10Against100ShowsTheLastDigitRed)
{
    const auto a = Lines({"CSeq: 10 INVITE"});
    const auto b = Lines({"CSeq: 100 INVITE"});
    // Both sides share the prefix and the suffix, so a has an empty red middle and b shows only
    // its extra 0 in red.
    EXPECT_EQ(ComparisonHtml(a, b), Page(Row(Number(1) + Pair("CSeq: 10", "", " INVITE\n") + Number(1) +
                                             Pair("CSeq: 10", "0", " INVITE\n"))));
}

TEST(SipComparator, IdenticalMessagesArePairsInBlack)
{
    const auto a = Lines({"INVITE sip:b@h SIP/2.0", "Call-ID: x", "CSeq: 1 INVITE"});
    // Each row holds the 1-based line number on each side and the kind of row.
    const std::vector<ComparedRow> rows = AlignMessageLines(a, a);
    EXPECT_EQ(rows, (std::vector<ComparedRow>{{1, 1, COMPARE_PAIR}, {2, 2, COMPARE_PAIR}, {3, 3, COMPARE_PAIR}}));
    std::string expected;
    for (uint32_t i = 1; i <= 3; ++i)
        expected += Row(Number(i) + Pair(EscapeHtml(a[i - 1]), "", "") + Number(i) + Pair(EscapeHtml(a[i - 1]), "", ""));
    EXPECT_EQ(ComparisonHtml(a, a), Page(expected));
}

TEST(SipComparator, AnExtraHeaderLineStandsAlone)
{
    const auto a = Lines({"INVITE sip:b@h SIP/2.0", "Call-ID: x", "CSeq: 1 INVITE"});
    const auto b = Lines({"INVITE sip:b@h SIP/2.0", "Call-ID: x", "Max-Forwards: 70", "CSeq: 1 INVITE"});
    // The extra line of b becomes a B_ONLY row carrying a's last line number, 2, with b's 3; the
    // pairs after it continue with 3 against 4.
    EXPECT_EQ(AlignMessageLines(a, b), (std::vector<ComparedRow>{{1, 1, COMPARE_PAIR},
                                                                  {2, 2, COMPARE_PAIR},
                                                                  {2, 3, COMPARE_B_ONLY},
                                                                  {3, 4, COMPARE_PAIR}}));
    const std::string html = ComparisonHtml(a, b);
    // A lone line is drawn with a star and an empty cell on the missing side, and its whole text
    // in red.
    EXPECT_NE(html.find(Row(kStar + kEmpty + Number(3) + "<td width=200><font color=red size=2>Max-Forwards: 70\n"
                                                         "</font></td>\n")),
              std::string::npos);
    // And the other way round.
    EXPECT_EQ(AlignMessageLines(b, a), (std::vector<ComparedRow>{{1, 1, COMPARE_PAIR},
                                                                  {2, 2, COMPARE_PAIR},
                                                                  {3, 2, COMPARE_A_ONLY},
                                                                  {4, 3, COMPARE_PAIR}}));
    EXPECT_NE(ComparisonHtml(b, a).find(Row(Number(3) + "<td width=200><font color=red size=2>Max-Forwards: 70\n"
                                                         "</font></td>\n" + kStar + kEmpty)),
              std::string::npos);
}

TEST(SipComparator, AngleBracketsAreTextOnBothKindsOfCell)
{
    const auto a = Lines({"To: <sip:bob@h>", "X: <a>"});
    const auto b = Lines({"To: <sip:carol@h>"});
    const std::string html = ComparisonHtml(a, b);
    // No raw '<' from the message text reaches the page, neither in paired cells nor in the lone
    // line of a.
    EXPECT_EQ(html.find("<sip"), std::string::npos);
    EXPECT_NE(html.find("&lt;sip:"), std::string::npos);
    EXPECT_NE(html.find("<font color=red size=2>X: &lt;a&gt;\n</font>"), std::string::npos);
}

TEST(SipComparator, SummaryLinesDifferInNumberAndTime)
{
    const std::string a = MessageFileText("No.1,Time : 10:00:00(000001),SIP Request,INVITE sip:b@h SIP/2.0,1.1.1.1 --> 2.2.2.2",
                                          {"Call-ID: x"});
    const std::string b = MessageFileText("No.4,Time : 10:00:01(000002),SIP Response,SIP/2.0 200 OK,2.2.2.2 --> 1.1.1.1",
                                          {"Call-ID: x"});
    // MessageFileText puts the summary line first and ends every line with an LF.
    EXPECT_EQ(a, "No.1,Time : 10:00:00(000001),SIP Request,INVITE sip:b@h SIP/2.0,1.1.1.1 --> 2.2.2.2\nCall-ID: x\n");
    const std::string html = CompareMessages(a, b);
    // The summary lines share only "No.", so everything from the message number on is red, and the
    // arrow appears escaped.
    EXPECT_NE(html.find(Number(1) + "<td width=200><font size=2>No.</font><font color=red size=2>1,Time : 10:00:00(000001),SIP Request,INVITE sip:b@h SIP/2.0,1.1.1.1 --&gt; 2.2.2.2"),
              std::string::npos);
}

TEST(SipComparator, LongLinesAreReadWhole)
{
    const std::string longLine(400, 'x');
    // The 400-character line stays one line; the last line keeps no LF because the text had none
    // there.
    const std::vector<std::string> lines = SplitMessageFileLines(longLine + "\nshort\nlast");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], longLine + "\n");
    EXPECT_EQ(lines[1], "short\n");
    EXPECT_EQ(lines[2], "last");
    // So a long line shifts no later line number.
    const std::string html = CompareMessages(longLine + "\nCSeq: 1\n", longLine + "\nCSeq: 2\n");
    EXPECT_NE(html.find(Number(2) + Pair("CSeq: ", "1", "\n")), std::string::npos);
}

TEST(SipComparator, EmptySides)
{
    EXPECT_EQ(ComparisonHtml({}, {}), Page(""));
    const auto a = Lines({"a", "b"});
    // A line on one side only makes an A_ONLY or B_ONLY row with 0 as the empty side's number.
    EXPECT_EQ(AlignMessageLines(a, {}), (std::vector<ComparedRow>{{1, 0, COMPARE_A_ONLY}, {2, 0, COMPARE_A_ONLY}}));
    EXPECT_EQ(AlignMessageLines({}, a), (std::vector<ComparedRow>{{0, 1, COMPARE_B_ONLY}, {0, 2, COMPARE_B_ONLY}}));
}

TEST(SipComparator, UnequalLinesStillPairWhenCheaper)
{
    // "a" against "b": a pair costs 1 (the LF is common), a line alone costs 2.
    EXPECT_EQ(AlignMessageLines(Lines({"a"}), Lines({"b"})), (std::vector<ComparedRow>{{1, 1, COMPARE_PAIR}}));
    // Little in common: a pair still costs less than both lines alone.
    EXPECT_EQ(AlignMessageLines(Lines({"abcdef"}), Lines({"x"})),
              (std::vector<ComparedRow>{{1, 1, COMPARE_PAIR}}));
    // Without LFs nothing is common, and the lines still pair.
    EXPECT_EQ(AlignMessageLines({"abc"}, {"xyz"}), (std::vector<ComparedRow>{{1, 1, COMPARE_PAIR}}));
}

// A node of a drop: a list index and the message text with its LF.
ComparatorNode Node(int32_t index, const std::string& text) { return {index, text + "\n"}; }

TEST(SipComparator, HeldMessagesAlternate)
{
    SipComparatorState state;
    EXPECT_EQ(state.HeldState(), 0);
    EXPECT_EQ(state.LastIndex(), -1);

    // The first drop fills A and asks to clear the selection, but compares nothing yet.
    ComparatorDrop d = state.Drop({Node(0, "one")});
    EXPECT_EQ(d.added, 1);
    EXPECT_FALSE(d.compared);
    EXPECT_EQ(d.warning, nullptr);
    EXPECT_TRUE(d.clearSelection);
    EXPECT_EQ(state.HeldState(), 1);
    EXPECT_TRUE(state.Html().empty());

    // HeldState names the slot filled last: 1 for A, 2 for B, and 0 before any drop.
    d = state.Drop({Node(1, "two")});
    EXPECT_TRUE(d.compared);
    EXPECT_EQ(state.MessageA(), "one\n");
    EXPECT_EQ(state.MessageB(), "two\n");
    EXPECT_EQ(state.HeldState(), 2);
    EXPECT_EQ(state.Html(), CompareMessages("one\n", "two\n"));

    // With both held, each drop replaces the slot not filled last, here A, and the next drop
    // replaces B.
    d = state.Drop({Node(2, "three")}); // 3 with 2
    EXPECT_TRUE(d.compared);
    EXPECT_EQ(state.MessageA(), "three\n");
    EXPECT_EQ(state.MessageB(), "two\n");
    EXPECT_EQ(state.HeldState(), 1);

    d = state.Drop({Node(3, "four")}); // 3 with 4
    EXPECT_EQ(state.MessageA(), "three\n");
    EXPECT_EQ(state.MessageB(), "four\n");
    EXPECT_EQ(state.Html(), CompareMessages("three\n", "four\n"));
}

TEST(SipComparator, TwoNodesAtOnceCompareThem)
{
    SipComparatorState state;
    // The first node of a drop goes into A and the second into B; LastIndex becomes the second
    // node's index.
    const ComparatorDrop d = state.Drop({Node(5, "last selected"), Node(2, "first selected")});
    EXPECT_EQ(d.added, 2);
    EXPECT_TRUE(d.compared);
    EXPECT_EQ(state.MessageA(), "last selected\n");
    EXPECT_EQ(state.MessageB(), "first selected\n");
    EXPECT_EQ(state.LastIndex(), 2);
}

TEST(SipComparator, Warnings)
{
    SipComparatorState state;
    // Three nodes at once are refused whole: nothing is added and the state stays at 0.
    ComparatorDrop d = state.Drop({Node(0, "a"), Node(1, "b"), Node(2, "c")});
    EXPECT_STREQ(d.warning, "Please select two messages at once.");
    EXPECT_EQ(d.added, 0);
    EXPECT_TRUE(d.clearSelection);
    EXPECT_EQ(state.HeldState(), 0);

    state.Drop({Node(4, "a")});
    // A node whose index equals the last one taken is refused, and A keeps its message.
    d = state.Drop({Node(4, "a again")});
    EXPECT_STREQ(d.warning, "Please select distinct messages.");
    EXPECT_EQ(d.added, 0);
    EXPECT_TRUE(d.clearSelection);
    EXPECT_EQ(state.HeldState(), 1);
    EXPECT_EQ(state.MessageA(), "a\n");

    // The second node of a drop at the index just taken stops there.
    d = state.Drop({Node(6, "b"), Node(6, "c")});
    // The first index-6 node fills B; the second repeats the index just taken, so the drop stops
    // with the warning after adding one.
    EXPECT_STREQ(d.warning, "Please select distinct messages.");
    EXPECT_EQ(d.added, 1);
    EXPECT_EQ(state.MessageB(), "b\n");

    // No node: nothing changes.
    d = state.Drop({});
    // An empty drop gives no warning and leaves both the selection and the held messages as they
    // were.
    EXPECT_EQ(d.warning, nullptr);
    EXPECT_FALSE(d.clearSelection);
    EXPECT_EQ(state.HeldState(), 2);

    EXPECT_STREQ(kComparatorCaption, "SIP Message Comparator");
    EXPECT_STREQ(kComparatorWarningCaption, "Warning");
}

} // namespace
