/*
 * Feeds short XML batches of annotation commands to VodAnnoXMLParseOperation and checks the typed
 * annotations it produces. Commands are wrapped by Batch, parsed by Read with a fresh operation
 * for each call, and reached through As, which downcasts a list item to the class the test
 * expects. The first test runs a table of inputs, each paired with its own checks, then looks at
 * the log for malformed values. The second covers what depends on batch boundaries, input that is
 * not well-formed, and the colour conversion by itself.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/anno/vodannoxmlparseoperation.h"
#include "support/logcapture.h"

namespace {

std::string Batch(const std::string& commands) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"annotation\">" + commands +
           "</module>";
}

// The handler is set before main() runs, and the result is read as soon as it returns. An empty
// message is stored as "?", so a non-empty `error` means the handler was called, whatever it was
// given.
MXVodAnnoList Read(const std::string& xml, std::string* error = nullptr) {
    auto op = VodAnnoXMLParseOperation::initWithData(xml);
    if (error)
        op->errorHandler = [error](const std::string& e) { *error = e.empty() ? "?" : e; };
    op->main();
    return op->resultAnnoArray;
}

// A wrong type fails the test but yields a default-constructed T, so the checks that follow do not
// dereference null. The reference otherwise points into `list`, which must outlive it.
template <class T>
const T& As(const MXVodAnnoList& list, size_t i) {
    const T* p = dynamic_cast<const T*>(list.at(i).get());
    EXPECT_NE(nullptr, p) << "item " << i;
    static T none;
    return p ? *p : none;
}

const mx::Color kRed{1, 0, 0, 1};
const mx::Color kHalfRed{1, 0, 0, 0.5};

TEST(VodAnnoXMLParseOperation, KindsAndTheirFields) {
    struct Case {
        const char* name;
        std::string commands;
        // An ASSERT in here returns from this lambda only, so the remaining cases still run.
        std::function<void(const MXVodAnnoList&)> check;
    } cases[] = {
        {"7 and 8 are lines of type 8",
         R"(<command type="7" id="1" linesize="300" style="1" color="#FF0000,0"><p>1,2</p><ep>3,4</ep></command>)"
         R"(<command type="8" id="2" style="2"><p>0,0</p><ep>9,9</ep></command>)",
         [](const MXVodAnnoList& l) {
             ASSERT_EQ(2u, l.size());
             const auto& a = As<MXVodAnnoLineEx>(l, 0);
             EXPECT_EQ(8, a.type);
             EXPECT_EQ(44, a.lineSize);  // 300, low 8 bits
             EXPECT_EQ(1, a.lineType);
             EXPECT_EQ(kRed, a.lineColor);  // lines are always opaque
             EXPECT_EQ((mx::Point{1, 2}), a.startPoint);
             EXPECT_EQ((mx::Point{3, 4}), a.endPoint);
             EXPECT_EQ(8, As<MXVodAnnoLineEx>(l, 1).type);
             EXPECT_FALSE(As<MXVodAnnoLineEx>(l, 1).lineColor);  // no colour given
         }},
        {"1 is a pointer of type 9, 2 a pen of type 10",
         R"(<command type="1" id="5" style="0"><p> 7 , 8 </p></command>)"
         R"(<command type="2" id="6" color="#FF0000,0"><p>1,1</p></command>)",
         [](const MXVodAnnoList& l) {
             ASSERT_EQ(2u, l.size());
             EXPECT_EQ(9, As<MXVodAnnoPointEx>(l, 0).type);
             // Spaces around the numbers do not spoil the point.
             EXPECT_EQ((mx::Point{7, 8}), As<MXVodAnnoPointEx>(l, 0).point);
             EXPECT_EQ(10, As<MXVodAnnoFreePenEx>(l, 1).type);
             // The same "#FF0000,0" that gave an opaque line above gives a pen alpha 0.5.
             EXPECT_EQ(kHalfRed, As<MXVodAnnoFreePenEx>(l, 1).lineColor);
         }},
        {"unknown kinds skipped with their points",
         R"(<command type="0"><p>1,1</p></command><command type="11"><p>2,2</p></command>)"
         R"(<command><p>3,3</p></command><command type="9" style="3"><p>4,5</p></command>)",
         [](const MXVodAnnoList& l) {
             ASSERT_EQ(1u, l.size());
             // The three skipped commands carried points too; 4,5 shows that none of them leaked
             // into this one.
             EXPECT_EQ((mx::Point{4, 5}), As<MXVodAnnoPointEx>(l, 0).point);
             EXPECT_EQ(3, As<MXVodAnnoPointEx>(l, 0).pointType);
         }},
        {"rectangle with a negative width",
         R"(<command type="6" color="#FF0000,0"><p>10,20</p><ep>5,50</ep></command>)",
         [](const MXVodAnnoList& l) {
             const auto& r = As<MXVodAnnoRect>(l, 0);
             // The size is `ep` minus `p` and keeps its sign: 5 - 10 = -5 and 50 - 20 = 30.
             EXPECT_EQ((mx::Rect{{10, 20}, {-5, 30}}), r.rect);
             EXPECT_EQ(kRed, r.lineColor);
         }},
        {"pen steps merge by id within a batch",
         R"(<command type="10" id="9" flag="begin" color="#00FF00,1"><p>1,1</p><p>2,2</p></command>)"
         R"(<command type="10" id="9" flag="add"><p>3,3</p><p>4,4</p></command>)"
         R"(<command type="10" id="9" flag="end"><p>5,5</p><p>6,6</p></command>)",
         [](const MXVodAnnoList& l) {
             ASSERT_EQ(1u, l.size());
             const auto& p = As<MXVodAnnoFreePenEx>(l, 0);
             EXPECT_EQ(3, p.stepType);
             ASSERT_EQ(6u, p.points.size());
             for (int i = 0; i < 6; ++i) EXPECT_EQ((mx::Point{i + 1.0, i + 1.0}), p.points[i]);
             // Only the "begin" step gave a colour; the later steps without one leave it in place.
             EXPECT_EQ((mx::Color{0, 1, 0, 1}), p.lineColor);
         }},
        {"text after its point, not before",
         R"(<command type="4" fontsize="30" color="#0000FF,0"><p>1,2</p>Hello</command>)"
         R"(<command type="4">Before<p>3,4</p></command>)",
         [](const MXVodAnnoList& l) {
             ASSERT_EQ(2u, l.size());
             EXPECT_EQ("Hello", As<MXVodAnnoText>(l, 0).text);
             EXPECT_EQ((mx::Point{1, 2}), As<MXVodAnnoText>(l, 0).point);
             EXPECT_EQ(30, As<MXVodAnnoText>(l, 0).fontSize);
             // Text is opaque like lines, although its colour also ends in ",0".
             EXPECT_EQ((mx::Color{0, 0, 1, 1}), As<MXVodAnnoText>(l, 0).textColor);
             EXPECT_EQ("", As<MXVodAnnoText>(l, 1).text);
         }},
        {"erasure of all", R"(<command type="3" id="4" removed="0"/>)",
         [](const MXVodAnnoList& l) {
             // `removed` is the target of the erasure, while `id` is the eraser's own.
             EXPECT_EQ(0, As<MXVodAnnoCleaner>(l, 0).removedAnnoID);
             EXPECT_EQ(3, l[0]->type);
             EXPECT_EQ(4, l[0]->annoID);
         }},
        {"bad points and colours",
         R"(<command type="9"><p>1,2,3</p></command><command type="9"><p>1e400,2</p></command>)"
         R"(<command type="5" color="#FF0000"><p>1,1</p><ep>x</ep></command>)",
         [](const MXVodAnnoList& l) {
             ASSERT_EQ(3u, l.size());
             EXPECT_EQ((mx::Point{0, 0}), As<MXVodAnnoPointEx>(l, 0).point);
             // 1e400 does not fit a double, and the whole point falls back to 0,0, including the
             // valid 2.
             EXPECT_EQ((mx::Point{0, 0}), As<MXVodAnnoPointEx>(l, 1).point);
             // A colour without the part after the comma is left unset rather than defaulted.
             EXPECT_FALSE(As<MXVodAnnoCircle>(l, 2).lineColor);
             // The unreadable `ep` counts as 0,0, so the size is 0 - 1 in both directions.
             EXPECT_EQ((mx::Rect{{1, 1}, {-1, -1}}), As<MXVodAnnoCircle>(l, 2).rect);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(Read(Batch(c.commands)));
    }
    // The bad values above still yield annotations, so the log is where they show: the two
    // messages say that a point could not be parsed and that a colour value is wrong.
    const std::string log = mxtest::Logged([] {
        Read(Batch(
            R"(<command type="9"><p>1,2,3</p></command><command type="6" color="#FF0000"/>)"));
    });
    EXPECT_NE(std::string::npos, log.find("解析坐标点出错"));
    EXPECT_NE(std::string::npos, log.find("颜色取值错误"));
}

TEST(VodAnnoXMLParseOperation, BatchesAndBrokenTails) {
    // The same pen steps in three batches stay three annotations.
    int results = 0;
    for (const char* flag : {"begin", "add", "end"}) {
        auto l = Read(Batch(std::string(R"(<command type="10" id="9" flag=")") + flag +
                            R"("><p>1,1</p><p>2,2</p></command>)"));
        // Merging does not reach past one operation: an "add" or "end" with no "begin" in its
        // batch still gives an annotation with its own two points.
        ASSERT_EQ(1u, l.size());
        EXPECT_EQ(2u, As<MXVodAnnoFreePenEx>(l, 0).points.size());
        ++results;
    }
    EXPECT_EQ(3, results);
    // A batch cut short delivers the commands completed before the cut.
    std::string error;
    // The second command has no closing tag, so parsing fails there and only the type 9 item is
    // delivered.
    auto l = Read(Batch(R"(<command type="9"><p>1,1</p></command><command type="6"><p>2,2</p>)")
                      .substr(0, 150),
                  &error);
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(1u, l.size());
    EXPECT_EQ(9, l[0]->type);
    // With no digits the channels are 0; the second argument picks alpha 1 for true and 0.5 for
    // false.
    EXPECT_EQ((mx::Color{0, 0, 0, 0.5}), VodAnnoXMLParseOperation::colorFromHexString("#", false));
    EXPECT_EQ((mx::Color{1, 0, 0, 1}),
              VodAnnoXMLParseOperation::colorFromHexString("xff0000zz", true));
}

}  // namespace
