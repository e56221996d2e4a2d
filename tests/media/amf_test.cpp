#include "media/amf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"

namespace {

std::vector<uint8_t> Encode(CAmfType& v) {
    const uint32_t len = v.GetEncodeLen();
    CFlashStream s(len);
    EXPECT_EQ(RV_OK, v.Encode(s));
    std::string out = s.m_data->FlattenPackage();
    EXPECT_EQ(len, out.size()) << "GetEncodeLen must be exact";
    return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::string& text,
                            std::vector<uint8_t> b = {}) {
    a.insert(a.end(), text.begin(), text.end());
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Decodes `bytes` into `v` (type byte already consumed by the caller).
RvResult Decode(CAmfType& v, const std::vector<uint8_t>& bytes) {
    CDataPackage pkg(uint32_t(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                     uint32_t(bytes.size()));
    CFlashStream s(pkg, 0);
    return v.Decode(s);
}

TEST(Amf, EncodesEveryKind) {
    auto object = std::make_unique<CAmfSimpleObject>(1, AMF_OBJECT);
    auto klass = std::make_unique<CAmfSimpleObject>(1, AMF_CLASS_OBJECT);
    auto one = std::make_unique<CAmfECMAArray>(0);
    one->Set("a", 1.0);
    auto two = std::make_unique<CAmfECMAArray>(0);
    two->Set("a", 1.0);
    two->SetBoolean("b", 1);
    const uint8_t three[] = {1, 2, 3};
    std::vector<uint8_t> sixtyFour(64, 0x55);
    struct Case {
        const char* name;
        CAmfType* value;
        std::vector<uint8_t> bytes;
    };
    CAmfString connect("connect", 0);
    CAmfNumber number(1.0);
    CAmfBoolean boolean(7);
    CAmfNull null;
    CAmfNull undefined(AMF_UNDEFINED);
    CAmfReference ref(0x0102);
    CAmfDate date(1.0, 0x0203);
    CAmfMovieClip clip("m");
    CAmf3ByteArray bytes3(three, 3, 1);
    CAmf3ByteArray bytes64(sixtyFour.data(), 64, 0);
    CAmfECMAArray emptyArray(0);
    Case cases[] = {
        {"string", &connect, Concat({0x02, 0x00, 0x07}, "connect")},
        {"number", &number, {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"boolean", &boolean, {0x01, 0x01}},
        {"null", &null, {0x05}},
        {"undefined", &undefined, {0x06}},
        {"reference", &ref, {0x07, 0x01, 0x02}},
        {"date", &date, {0x0B, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x02, 0x03}},
        {"movie clip", &clip, {0x04, 0x00, 0x01, 'm'}},
        {"object", object.get(), {0x03, 0x00, 0x00, 0x09}},
        {"class object", klass.get(), {0x10, 0x00, 0x00, 0x00, 0x00, 0x09}},
        {"array of one", one.get(),
         Concat({0x08, 0, 0, 0, 0, 0x00, 0x01}, "a",
                {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 9})},
        {"empty array", &emptyArray, {0x08, 0, 0, 0, 0, 0, 0, 0x09}},
        {"byte array", &bytes3, {0x11, 0x0C, 0x07, 1, 2, 3}},
    };
    for (Case& c : cases) EXPECT_EQ(c.bytes, Encode(*c.value)) << c.name;

    std::vector<uint8_t> twoBytes = Encode(*two);
    EXPECT_EQ((std::vector<uint8_t>{0x08, 0, 0, 0, 2}),
              std::vector<uint8_t>(twoBytes.begin(), twoBytes.begin() + 5));
    std::vector<uint8_t> b64 = Encode(bytes64);
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x0C, 0x81, 0x01}),
              std::vector<uint8_t>(b64.begin(), b64.begin() + 4));

    CAmfString longText(std::string(65536, 'x'), 0);
    std::vector<uint8_t> longBytes = Encode(longText);
    EXPECT_EQ((std::vector<uint8_t>{0x0C, 0x00, 0x01, 0x00, 0x00}),
              std::vector<uint8_t>(longBytes.begin(), longBytes.begin() + 5));
}

TEST(Amf, DecodesWhatItEncodes) {
    CAmfSimpleObject obj(1, AMF_OBJECT);
    obj.SetString("app", "conf1");
    obj.SetNumber("n", 2.5);
    obj.SetBoolean("b", 1);
    auto inner = new CAmfECMAArray(0);
    inner->Set("x", std::string("y"));
    inner->Set("z", 3.0);
    obj.Set("arr", inner);
    obj.Set("nil", new CAmfNull());
    obj.SetString("app", "second");
    std::vector<uint8_t> bytes = Encode(obj);

    CAmfSimpleObject back(1, AMF_OBJECT);
    ASSERT_EQ(RV_OK, Decode(back, bytes));
    ASSERT_EQ(6u, back.GetProperties().size());
    auto* app = dynamic_cast<CAmfString*>(back.GetValue("app"));
    ASSERT_TRUE(app);
    EXPECT_EQ("conf1", app->GetString());  // the first of two names
    EXPECT_EQ(2.5, dynamic_cast<CAmfNumber*>(back.GetValue("n"))->GetValue());
    EXPECT_EQ(1, dynamic_cast<CAmfBoolean*>(back.GetValue("b"))->GetValue());
    auto* arr = dynamic_cast<CAmfECMAArray*>(back.GetValue("arr"));
    ASSERT_TRUE(arr);
    EXPECT_EQ(3.0, dynamic_cast<CAmfNumber*>(arr->GetValue("z"))->GetValue());
    EXPECT_EQ(nullptr, back.GetValue("nil"));
    EXPECT_EQ(nullptr, back.GetValue("missing"));
}

TEST(Amf, DecodeEdgesAndPeerInput) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // an object payload (type byte consumed)
        RvResult rv;
        size_t props;
    };
    std::vector<uint8_t> deep;
    for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {0x00, 0x01, 'k', 0x03});
    std::vector<uint8_t> nested31;
    for (int i = 0; i < 31; ++i) nested31.insert(nested31.end(), {0x00, 0x01, 'k', 0x03});
    for (int i = 0; i < 32; ++i) nested31.insert(nested31.end(), {0x00, 0x00, 0x09});
    const Case cases[] = {
        {"no end marker", {0x00, 0x01, 'a', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, RV_OK, 1},
        {"null and undefined", {0x00, 0x01, 'a', 0x05, 0x00, 0x01, 'b', 0x06, 0, 0, 9}, RV_OK, 2},
        {"strict array unsupported",
         {0x00, 0x01, 'a', 0x0A, 0, 0, 0, 0},
         RV_ERROR_NOT_IMPLEMENTED,
         0},
        {"string longer than the data",
         {0x00, 0x01, 'a', 0x02, 0xFF, 0xFF, 'x'},
         RV_ERROR_WRONG_STATUS,
         0},
        {"long string of 4 GB",
         {0x00, 0x01, 'a', 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'x'},
         RV_ERROR_WRONG_STATUS,
         0},
        {"nesting of 32 is fine", nested31, RV_OK, 1},
        {"nesting past 32", deep, RV_ERROR_FAILURE, 0},
        {"two bytes left", {0x00, 0x00}, RV_ERROR_WRONG_STATUS, 0},
    };
    for (const Case& c : cases) {
        CAmfSimpleObject obj(0, AMF_OBJECT);
        EXPECT_EQ(c.rv, Decode(obj, c.bytes)) << c.name;
        EXPECT_EQ(c.props, obj.GetProperties().size()) << c.name;
    }

    CAmf3ByteArray huge;
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, Decode(huge, {0x0C, 0xBF, 0xFF, 0xFF, 0xFF, 1, 2}));
    EXPECT_EQ(nullptr, huge.m_buf);
    CAmf3ByteArray wrong;
    EXPECT_EQ(RV_ERROR_NOT_IMPLEMENTED, Decode(wrong, {0x0D, 0x07, 1, 2, 3}));
    CAmf3ByteArray ok;
    ASSERT_EQ(RV_OK, Decode(ok, {0x0C, 0x07, 1, 2, 3}));
    EXPECT_EQ(3u, ok.m_len);

    CAmfECMAArray counted(0);  // written with count 0 for one property
    ASSERT_EQ(RV_OK, Decode(counted, {0, 0, 0, 0, 0x00, 0x01, 'a', 0x01, 0x01, 0, 0, 9}));
    EXPECT_EQ(1u, counted.GetProperties().size());

    CAmfString own("x", 0);
    EXPECT_EQ(RV_ERROR_FAILURE, Decode(own, {0x03, 0x00, 0x00}));
}

}  // namespace
