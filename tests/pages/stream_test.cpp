// The kit's bit reader, value types and styles.
#include <gtest/gtest.h>

#include <cmath>

#include "pages/kit/base/swffile.h"
#include "pages/kit/geom/stream.h"
#include "pages/kit/geom/styles.h"
#include "pages/kit/geom/types.h"
#include "pages/kit/render/renderhandler.h"
#include "pages/kit_helpers.h"

namespace {

using pagestest::Bytes;
using swfkit::stream;
using swfkit::swf_file;

TEST(KitStream, BitReadsTable) {
    struct Case {
        Bytes data;
        std::vector<int> widths;  // negative: read_sint of that width
        std::vector<int64_t> want;
        bool error;
    } cases[] = {
        {{0xA5}, {0, 3, 5}, {0, 5, 5}, false},
        {{0xF0}, {-4}, {-1}, false},
        {{0x70}, {-4}, {7}, false},
        {{0x80}, {-1}, {-1}, false},
        {{0xFF}, {0}, {0}, false},
        {{0x12, 0x34, 0x56, 0x78, 0x9A}, {32, 8}, {0x12345678, 0x9A}, false},
        {{0x80, 0, 0, 0}, {-32}, {INT32_MIN}, false},
        {{0x12, 0x34, 0x56, 0x78, 0x9A}, {33, 8}, {0, 0x12}, true},  // reads nothing
        {{0xAB}, {4, 8}, {0xA, 0xB0}, true},                         // past the data: zeros
    };
    for (const Case& c : cases) {
        Bytes data = c.data;
        swf_file f(data.data(), static_cast<int>(data.size()));
        stream in(&f);
        std::vector<int64_t> got;
        for (int w : c.widths) {
            got.push_back(w < 0 ? in.read_sint(-w) : int64_t(in.read_uint(w)));
        }
        EXPECT_EQ(got, c.want) << testing::PrintToString(c.widths);
        EXPECT_EQ(in.get_error(), c.error) << testing::PrintToString(c.widths);
    }
    // read_sint(0) is 0 and consumes nothing.
    Bytes one = {0x80};
    swf_file f(one.data(), 1);
    stream in(&f);
    EXPECT_EQ(in.read_sint(0), 0);
    EXPECT_EQ(in.read_sint(1), -1);
}

TEST(KitStream, BytesDropPendingBitsAndStrings) {
    Bytes data = {0xFF, 0x34, 0x12, 'a', 'b', 0, 3, 'x', 'y', 'z', 0, 0x00, 0x00, 0x01, 0x00};
    swf_file f(data.data(), static_cast<int>(data.size()));
    stream in(&f);
    EXPECT_EQ(in.read_uint(3), 7u);
    EXPECT_EQ(in.read_u16(), 0x1234);  // the rest of 0xFF is dropped
    char* s = in.read_string();
    EXPECT_STREQ(s, "ab");
    delete[] s;
    s = in.read_string_with_length();
    EXPECT_STREQ(s, "xyz");
    delete[] s;
    EXPECT_EQ(in.read_string_with_length(), nullptr);
    EXPECT_FLOAT_EQ(in.read_fixed(), 1.0f);
    EXPECT_FALSE(in.get_error());
}

// Tag headers: short and long forms, bounds of nested tags and of the data.
TEST(KitStream, TagsBoundReads) {
    // 0x00BF: code 2, long form with a 32-bit length of 3; inside it a short tag of length 1.
    Bytes data = {0xBF, 0x00, 0x03, 0x00, 0x00, 0x00, 0x41, 0x00, 0x77, 0xEE};
    swf_file f(data.data(), static_cast<int>(data.size()));
    stream in(&f);
    EXPECT_EQ(in.open_tag(), 2);
    EXPECT_EQ(in.get_tag_end_position(), 9);
    EXPECT_EQ(in.open_tag(), 1);  // 0x0041: code 1, length 1
    EXPECT_EQ(in.get_tag_end_position(), 9);
    EXPECT_EQ(in.read_u8(), 0x77);
    EXPECT_FALSE(in.get_error());
    EXPECT_EQ(in.read_u8(), 0);  // past the inner tag: 0 and the error
    EXPECT_TRUE(in.get_error());
    EXPECT_EQ(in.get_position(), 9);
    in.set_position(10);  // never past the innermost tag
    EXPECT_EQ(in.get_position(), 9);
    in.close_tag();
    in.close_tag();
    EXPECT_EQ(in.read_u8(), 0xEE);

    // A 0xFFFFFFFF length is clipped to the data: the tag reads as cut short.
    Bytes huge = {0x3F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22};
    swf_file h(huge.data(), static_cast<int>(huge.size()));
    stream hin(&h);
    EXPECT_EQ(hin.open_tag(), 0);
    EXPECT_TRUE(hin.is_tag_truncated());
    EXPECT_EQ(hin.get_tag_end_position(), 8);
    EXPECT_EQ(hin.read_u16(), 0x2211);
    hin.close_tag();
    EXPECT_EQ(hin.get_position(), 8);
}

TEST(KitTypes, CxformTable) {
    struct Case {
        float mult[4], add[4];
        swfkit::rgba in, want;
    } cases[] = {
        {{1, 1, 1, 1}, {0, 0, 0, 0}, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {{1, 1, 1, 1}, {100, 0, 0, 0}, {200, 100, 50, 255}, {255, 100, 50, 255}},
        {{256 / 255.f, 1, 1, 1}, {0, 0, 0, 0}, {255, 0, 0, 255}, {255, 0, 0, 255}},
        {{0.5f, 1, 1, 1}, {0, -200, 0, 0}, {255, 100, 50, 255}, {127, 0, 50, 255}},
        {{NAN, 1, 1, 1}, {0, 0, 0, 0}, {255, 1, 2, 3}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        swfkit::cxform cx;
        for (int i = 0; i < 4; i++) {
            cx.m_[i][0] = c.mult[i];
            cx.m_[i][1] = c.add[i];
        }
        swfkit::rgba got = cx.transform(c.in);
        EXPECT_EQ(got, c.want) << int(got.m_r) << " " << int(got.m_g) << " " << int(got.m_b);
    }
}

TEST(KitTypes, CxformRecordsAndMatrixInverse) {
    // read_rgb: HasAdd 0, HasMult 1, n = 9, multipliers 255, 255, 255 leave colours unchanged.
    pagestest::Bytes bits;
    {
        // 0 1 1001 | 011111111 x3, packed by hand.
        std::string b =
            "01"
            "1001"
            "011111111"
            "011111111"
            "011111111";
        while (b.size() % 8) b += "0";
        for (size_t i = 0; i < b.size(); i += 8) bits.push_back(std::stoi(b.substr(i, 8), 0, 2));
    }
    swf_file f(bits.data(), static_cast<int>(bits.size()));
    stream in(&f);
    swfkit::cxform cx;
    cx.read_rgb(&in);
    EXPECT_EQ(cx.transform(swfkit::rgba(10, 128, 255, 77)), swfkit::rgba(10, 128, 255, 77));
    EXPECT_TRUE(cx.is_identity());

    swfkit::matrix singular;
    singular.m_[0][0] = 0;
    singular.m_[1][1] = 0;
    singular.m_[0][2] = 30;
    singular.m_[1][2] = -40;
    swfkit::matrix inv;
    inv.set_inverse(singular);
    EXPECT_EQ(inv.m_[0][0], 1);
    EXPECT_EQ(inv.m_[0][2], -30);
    EXPECT_EQ(inv.m_[1][2], 40);

    swfkit::matrix m;
    m.set_scale_rotation(2, 3, 0.5f);
    m.m_[0][2] = 100;
    m.m_[1][2] = 7;
    swfkit::point p;
    m.transform(&p, swfkit::point(5, -9));
    swfkit::point back;
    m.transform_by_inverse(&back, p);
    EXPECT_NEAR(back.m_x, 5, 1e-4);
    EXPECT_NEAR(back.m_y, -9, 1e-4);
    EXPECT_NEAR(m.get_rotation(), 0.5f, 1e-6);
    m.m_[0][0] = -m.m_[0][0];
    m.m_[1][0] = -m.m_[1][0];
    EXPECT_TRUE(m.does_flip());
    EXPECT_LT(m.get_x_scale(), 0);
}

class KitStyles : public pagestest::KitTest {};

// Fill style arrays: the count byte 255 is a count in DefineShape and an escape in DefineShape3;
// solid colours read three bytes below code 23 and four above.
TEST_F(KitStyles, FillArraysAndSolidColours) {
    struct Case {
        int code;
        Bytes data;
        size_t want_count;
        swfkit::rgba want_first;
        int want_end;
    } cases[] = {
        {22, {1, 0x00, 1, 2, 3, 9}, 1, {1, 2, 3, 255}, 5},
        {32, {1, 0x00, 1, 2, 3, 9}, 1, {1, 2, 3, 9}, 6},
        {32, {0xFF, 0x02, 0x00, 0x00, 1, 2, 3, 4, 0x00, 5, 6, 7, 8}, 2, {1, 2, 3, 4}, 13},
    };
    for (const Case& c : cases) {
        Bytes data = c.data;
        swf_file f(data.data(), static_cast<int>(data.size()));
        stream in(&f);
        std::vector<swfkit::fill_style> fills;
        swfkit::read_fill_styles(&fills, &in, c.code, nullptr);
        ASSERT_EQ(fills.size(), c.want_count) << c.code;
        EXPECT_EQ(fills[0].m_color, c.want_first) << c.code;
        EXPECT_EQ(in.get_position(), c.want_end) << c.code;
    }
    // DefineShape: 255 solid RGB styles.
    Bytes data = {0xFF};
    for (int i = 0; i < 255; i++) data.insert(data.end(), {0x00, uint8_t(i), 0, 0});
    swf_file f(data.data(), static_cast<int>(data.size()));
    stream in(&f);
    std::vector<swfkit::fill_style> fills;
    swfkit::read_fill_styles(&fills, &in, 2, nullptr);
    EXPECT_EQ(fills.size(), 255u);
    EXPECT_EQ(fills[254].m_color.m_r, 254);
    EXPECT_FALSE(in.get_error());
}

TEST_F(KitStyles, GradientSamplesAndBitmaps) {
    swfkit::fill_style lin;
    lin.m_type = 0x10;
    lin.m_gradients = {{0, {0, 0, 0, 255}}, {255, {255, 255, 255, 255}}};
    EXPECT_EQ(lin.sample_gradient(128), swfkit::rgba(128, 128, 128, 255));
    EXPECT_EQ(lin.sample_gradient(0), swfkit::rgba(0, 0, 0, 255));
    EXPECT_EQ(lin.sample_gradient(255), swfkit::rgba(255, 255, 255, 255));

    swfkit::fill_style single;
    single.m_type = 0x10;
    single.m_gradients = {{100, {9, 8, 7, 6}}};
    for (int r : {0, 99, 100, 101, 255}) {
        EXPECT_EQ(single.sample_gradient(r), swfkit::rgba(9, 8, 7, 6)) << r;
    }

    swfkit::fill_style stops;
    stops.m_type = 0x10;
    stops.m_gradients = {{50, {0, 0, 0, 255}}, {50, {200, 0, 0, 255}}, {150, {0, 100, 0, 255}}};
    EXPECT_EQ(stops.sample_gradient(10), swfkit::rgba(0, 0, 0, 255));
    EXPECT_EQ(stops.sample_gradient(50), swfkit::rgba(0, 0, 0, 255));  // equal ratios: t = 0
    EXPECT_EQ(stops.sample_gradient(100), swfkit::rgba(100, 50, 0, 255));
    EXPECT_EQ(stops.sample_gradient(200), swfkit::rgba(0, 100, 0, 255));
}

// A gradient of 0 records and a bitmap fill of a missing id apply nothing and are not drawn.
TEST_F(KitStyles, StylesThatApplyNothing) {
    // Linear gradient with an identity matrix (one 0 byte: no scale, no rotate, 0 bits) and 0
    // records; then a clipped bitmap fill of id 7 with an identity matrix; then type 0x33.
    Bytes data = {3, 0x10, 0x00, 0x00, 0x41, 0x07, 0x00, 0x00, 0x33};
    swf_file f(data.data(), static_cast<int>(data.size()));
    stream in(&f);
    std::vector<swfkit::fill_style> fills;
    swfkit::read_fill_styles(&fills, &in, 32, nullptr);
    ASSERT_EQ(fills.size(), 3u);
    m_null.clear_calls();
    for (const auto& fs : fills) {
        EXPECT_FALSE(fs.is_drawable()) << fs.m_type;
        fs.apply(0, 1.0f);
    }
    EXPECT_EQ(m_null.ops(), "");
    EXPECT_FALSE(in.get_error());
}

}  // namespace
