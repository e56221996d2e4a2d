/*
 * Checks the repackaging of H.264 units between the FLV form (a configuration record, then units
 * behind 32-bit lengths) and the start-code form, in both directions, plus the reading of the
 * picture size from an SPS. Small builders put together the input and the expected bytes from the
 * same units, so a mismatch points at the framing. The converters remember parameter sets between
 * calls, so the tests feed a record or the raw SPS and PPS before expecting pictures. One test
 * takes its expected units from ffmpeg instead, and the size test mixes encoded streams with SPS
 * bytes written by hand.
 */
#include "media/h264convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "media_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The low five bits of the first byte give the unit type: 0x67 is 7 (SPS), 0x68 is 8 (PPS). Bytes
// 1 to 3 of the SPS are profile, compatibility flags and level, which Record copies.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x0D, 0xD9, 0x01, 0x41, 0xFB};
const Bytes kPps = {0x68, 0xCB, 0x83, 0xCB, 0x20};
const Bytes kSc = {0, 0, 0, 1};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Big-endian length in front of the unit: five bytes of payload get 00 00 00 05. The width of four
// has to agree with the 0xFF that Record writes.
Bytes Len32(const Bytes& nal) {
    const uint32_t n = uint32_t(nal.size());
    return Cat({{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, nal});
}
// The low two bits of 0xFF hold the length size minus one, so 3 means four bytes; 0xE1 announces
// one SPS. With the 8-byte kSps, its length sits at offsets 6 and 7, the SPS at 8, the PPS count
// at 16 and the PPS length at 17 and 18. The SPS needs at least four bytes, and both lengths must
// fit 16 bits.
Bytes Record(const Bytes& sps, const Bytes& pps) {
    return Cat(
        {{1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())},
         sps,
         {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())},
         pps});
}
// A null output pointer becomes an empty vector, so tests can compare "nothing produced" like any
// other result. The bytes are copied out before the next call on the same converter.
Bytes Convert(CFlv2TsH264& conv, AVCPackageType type, const Bytes& in) {
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    conv.TransferFlv(type, in.data(), uint32_t(in.size()), out, outLen);
    return out ? Bytes(out, out + outLen) : Bytes();
}

TEST(Flv2TsH264, FramesTable) {
    const Bytes sei = {0x06, 0x05, 0x01, 0x80};
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33};
    const Bytes idr2 = {0x65, 0x00, 0x11, 0x22};
    const Bytes slice = {0x41, 0x9A, 0x02, 0x03};
    // Ends in a start code, so the first slice of a key frame follows it directly; a second slice
    // brings its own.
    const Bytes prefix = Cat({kSc, kSps, kSc, kPps, kSc});
    struct Case {
        const char* name;
        AVCPackageType type;
        Bytes in;
        Bytes out;
    };
    // An SEI survives only as the unit that ends the packet. In the last row three bytes follow
    // it, too few for another length, so it is dropped and nothing comes out.
    const Case cases[] = {
        {"sei+idr drops the sei", AVC_KEY_FRAME, Cat({Len32(sei), Len32(idr)}), Cat({prefix, idr})},
        {"slice+sei keeps the last unit", AVC_INTER_FRAME, Cat({Len32(slice), Len32(sei)}),
         Cat({kSc, slice, kSc, sei})},
        {"two slices: prefix before the first only", AVC_KEY_FRAME, Cat({Len32(idr), Len32(idr2)}),
         Cat({prefix, idr, kSc, idr2})},
        {"length past the end is cut to the packet", AVC_INTER_FRAME, Cat({{0, 0, 0, 99}, slice}),
         Cat({kSc, slice})},
        {"three bytes behind a unit end the frame",
         AVC_INTER_FRAME,
         Cat({Len32(sei), {0, 0, 1}}),
         {}},
    };
    // A new converter for each row keeps parameter sets from leaking between cases. The sequence
    // header itself gives no output but fills the stored prefix.
    for (const Case& c : cases) {
        CFlv2TsH264 conv;
        EXPECT_TRUE(Convert(conv, AVC_SEQUENCE_HEADER, Record(kSps, kPps)).empty());
        EXPECT_EQ(prefix, Bytes(conv.GetParameterSets().begin(), conv.GetParameterSets().end()));
        EXPECT_EQ(c.out, Convert(conv, c.type, c.in)) << c.name;
    }
}

TEST(Flv2TsH264, BadRecordKeepsPrefix) {
    CFlv2TsH264 conv;
    const Bytes slice = Len32({0x41, 0x9A, 0x02, 0x03});
    EXPECT_TRUE(Convert(conv, AVC_INTER_FRAME, slice).empty()) << "no sequence header yet";
    Convert(conv, AVC_SEQUENCE_HEADER, Record(kSps, kPps));
    // A copy, so the comparisons below are against the state before the bad records.
    const std::string good = conv.GetParameterSets();
    Bytes zeroSps = Record(kSps, kPps);
    zeroSps[6] = zeroSps[7] = 0;
    Bytes ppsPast = Record(kSps, kPps);
    // Offset 9 + 8 + 1 = 18 is the low byte of the PPS length: it now claims 60 bytes where 5
    // remain.
    ppsPast[9 + kSps.size() + 1] = 60;
    Bytes cutAtCount = Record(kSps, kPps);
    cutAtCount.resize(8 + kSps.size() + 1);  // the PPS length field itself is missing
    for (const Bytes& bad : {zeroSps, ppsPast, cutAtCount}) {
        Convert(conv, AVC_SEQUENCE_HEADER, bad);
        EXPECT_EQ(good, conv.GetParameterSets());
    }
    // Parameter sets far larger than the old fixed buffers are kept whole.
    Bytes bigSps = kSps;
    // 300 is 01 2C, so the high byte of the length field counts too. Growing kSps keeps its
    // leading bytes, which Record needs.
    bigSps.resize(300, 0x55);
    Bytes bigPps = kPps;
    bigPps.resize(200, 0x66);
    Convert(conv, AVC_SEQUENCE_HEADER, Record(bigSps, bigPps));
    EXPECT_EQ(Cat({kSc, bigSps, kSc, bigPps, kSc}),
              Bytes(conv.GetParameterSets().begin(), conv.GetParameterSets().end()));
}

// The slices that come out equal those of ffmpeg's h264_mp4toannexb filter on the same FLV; SEI and
// access unit delimiters in front of a slice are dropped on purpose, and ffmpeg repeats no
// parameter sets that we prefix to key frames.
TEST(Flv2TsH264, MatchesFfmpegAnnexB) {
    const std::string flv = mxtest::BaselineFlv();
    ASSERT_FALSE(flv.empty());
    mxtest::MediaTrack video;
    ASSERT_TRUE(mxtest::ReadTrack(flv, AVMEDIA_TYPE_VIDEO, video));
    const auto ref = mxtest::RunBsf("h264_mp4toannexb", video);
    // Both lists are indexed together below, so their sizes must agree first.
    ASSERT_EQ(video.packets.size(), ref.size());
    CFlv2TsH264 conv;
    Convert(conv, AVC_SEQUENCE_HEADER, video.extradata);
    // Removes SEI (6) and access unit delimiters (9) from both sides. Types 7 and 8 pass, so
    // parameter sets found in the split units are compared as well.
    auto keep = [](const std::vector<Bytes>& units) {
        std::vector<Bytes> out;
        for (const Bytes& u : units) {
            const int t = u[0] & 0x1F;
            if (t != 6 && t != 9)
                out.push_back(u);
        }
        return out;
    };
    int keys = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const Bytes ours = Convert(conv, video.packets[i].key ? AVC_KEY_FRAME : AVC_INTER_FRAME,
                                   video.packets[i].data);
        ASSERT_FALSE(ours.empty());
        const auto a = keep(mxtest::SplitAnnexB(ours.data(), ours.size()));
        const auto b = keep(mxtest::SplitAnnexB(ref[i].data(), ref[i].size()));
        ASSERT_EQ(b, a) << "packet " << i;
        keys += video.packets[i].key;
    }
    // Shows that the key-frame path was really taken; a stream without key frames would otherwise
    // pass.
    EXPECT_EQ(2, keys);
}

TEST(Flv2TsH264, RawUnits) {
    CFlv2TsH264 conv;
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    const Bytes idr = {0x65, 1, 2, 3};
    conv.TransferTsRaw(5, idr.data(), uint32_t(idr.size()), out, outLen);
    EXPECT_EQ(nullptr, out) << "no parameter sets yet";
    conv.TransferTsRaw(7, kSps.data(), uint32_t(kSps.size()), out, outLen);
    conv.TransferTsRaw(8, kPps.data(), uint32_t(kPps.size()), out, outLen);
    conv.TransferTsRaw(5, idr.data(), uint32_t(idr.size()), out, outLen);
    ASSERT_NE(nullptr, out);
    // On this path the slice gets a three-byte start code, while the parameter sets keep four
    // bytes.
    EXPECT_EQ(Cat({kSc, kSps, kSc, kPps, {0, 0, 1}, idr}), Bytes(out, out + outLen));
}

TEST(H264ConvMp4ToAnnexB, RecordAndSlice) {
    const Bytes slice = {0x65, 0x88, 0x84, 0x00, 0x33, 0x44};
    const Bytes in = Cat({Record(kSps, kPps), Len32(slice)});
    const Bytes all = Cat({kSc, kSps, kSc, kPps, kSc, slice});
    Bytes out(all.size());
    ASSERT_EQ(int32_t(all.size()), H264ConvMp4ToAnnexBByFrame(in.data(), int32_t(in.size()),
                                                              out.data(), int32_t(out.size())));
    EXPECT_EQ(all, out);
    // One byte short of the 31 needed, the slice is left out whole with its start code: 31 - 6 - 4
    // = 21 bytes, just the parameter sets.
    EXPECT_EQ(int32_t(all.size() - slice.size() - 4),
              H264ConvMp4ToAnnexBByFrame(in.data(), int32_t(in.size()), out.data(),
                                         int32_t(out.size() - 1)));
    // A truncated record or length stays inside the input.
    for (size_t cut = 0; cut < in.size(); ++cut) {
        // Just an upper bound is checked, since a cut behind the record can still yield complete
        // parameter sets.
        const int32_t n =
            H264ConvMp4ToAnnexBByFrame(in.data(), int32_t(cut), out.data(), int32_t(out.size()));
        EXPECT_LE(n, int32_t(all.size()));
    }
    EXPECT_EQ(0, H264ConvMp4ToAnnexBByFrame(in.data(), 3, out.data(), 100));
    EXPECT_EQ(0, H264ConvMp4ToAnnexBByFrame(nullptr, 30, out.data(), 100));
}

TEST(Ts2FlvH264, RecordAndSlices) {
    CTs2FlvH264 conv;
    auto feed = [&](TsTagType type, const Bytes& unit, AVCPackageType& outType) {
        // The package points into unit, which keeps ownership and outlives it.
        CDataPackage pkg(uint32_t(unit.size()), reinterpret_cast<const char*>(unit.data()),
                         CDataPackage::DONT_DELETE, uint32_t(unit.size()));
        CDataPackage* out = nullptr;
        conv.Transfer(type, pkg, outType, out);
        if (!out)
            return Bytes{};
        // The bytes must be taken before DestroyPackage, after which out is no longer usable.
        const std::string flat = out->FlattenPackage();
        out->DestroyPackage();
        return Bytes(flat.begin(), flat.end());
    };
    AVCPackageType t = AVC_INTER_FRAME;
    EXPECT_TRUE(feed(8, kPps, t).empty()) << "PPS before SPS: no record yet";
    // The PPS fed earlier was remembered, so the SPS completes the record whichever of the two
    // comes first.
    EXPECT_EQ(Record(kSps, kPps), feed(7, kSps, t));
    EXPECT_EQ(AVC_SEQUENCE_HEADER, t);
    const Bytes idr = {0x65, 9, 8, 7};
    EXPECT_EQ(Len32(idr), feed(5, idr, t));
    EXPECT_EQ(AVC_KEY_FRAME, t);
    EXPECT_EQ(Len32({0x41, 1}), feed(1, {0x41, 1}, t));
    EXPECT_EQ(AVC_INTER_FRAME, t);
    EXPECT_TRUE(feed(6, {0x06, 1, 2}, t).empty());
}

// A baseline SPS written bit by bit: id 0, frame_num bits 4, POC type 2, one reference.
Bytes MakeSps(uint32_t wMbsMinus1, uint32_t hMapsMinus1) {
    std::vector<bool> bits;
    auto put = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
    };
    // Exp-Golomb code: n zero bits, then v + 1 in n + 1 bits. For 19, v + 1 is 10100, so n is 4
    // and the code is 0000 10100.
    auto ue = [&](uint64_t v) {
        int n = 0;
        while (((v + 1) >> n) > 1) ++n;
        put(0, n);
        put(v + 1, n + 1);
    };
    put(0x67, 8);
    put(66, 8);
    put(0xC0, 8);
    put(30, 8);
    ue(0);
    ue(0);
    ue(2);
    ue(1);
    put(0, 1);
    // Sizes are stored in macroblocks minus one: 19 gives (19 + 1) * 16 = 320 wide, and 14 gives
    // 240 high because frame_mbs_only is set.
    ue(wMbsMinus1);
    ue(hMapsMinus1);
    put(1, 1);  // frame_mbs_only
    put(1, 1);  // stop bit
    while (bits.size() % 8) bits.push_back(0);
    Bytes out(bits.size() / 8);
    // The first bit written lands in the top bit of its byte; the padding above makes the byte
    // count exact.
    for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
    return out;
}

// Takes the first SPS from the configuration record, at the offsets Record uses. A missing fixture
// or track gives an empty result, which the size test reports under the case name.
Bytes SpsOf(const std::string& path) {
    mxtest::MediaTrack video;
    if (path.empty() || !mxtest::ReadTrack(path, AVMEDIA_TYPE_VIDEO, video))
        return {};
    const Bytes& rec = video.extradata;
    const size_t s = (size_t(rec[6]) << 8) | rec[7];
    return Bytes(rec.begin() + 8, rec.begin() + 8 + s);
}

TEST(SPSParser, Sizes) {
    struct Case {
        const char* name;
        Bytes sps;
        int result;
        int width;
        int height;
    };
    Bytes zeros = {0x67, 66, 0xC0, 30, 0, 0, 0, 0, 0, 0x80};  // 32 leading zero bits in the id
    // 1080 is not a multiple of 16, so 68 macroblock rows give 1088; cropping is not applied. The
    // absurd height would wrap in 32 bits: 0xFFFFFFF1 * 16 leaves 0xFFFFFF10, or -240 as an int,
    // so it has to be rejected and not merely multiplied.
    const Case cases[] = {
        {"baseline 320x240",
         SpsOf(mxtest::OnePictureFlv("codec_sps320.flv",
                                     "testsrc2=size=320x240 -c:v libx264 -profile:v baseline")),
         0, 320, 240},
        {"high 1080 reports whole macroblocks", SpsOf(mxtest::Hd1080Flv()), 0, 1920, 1088},
        {"high 4:4:4 with scaling lists",
         SpsOf(mxtest::OnePictureFlv("codec_sps444.flv",
                                     "testsrc2=size=352x288 -pix_fmt yuv444p -c:v libx264 "
                                     "-profile:v high444 -x264-params cqm=jvt")),
         0, 352, 288},
        {"written 320x240", MakeSps(19, 14), 0, 320, 240},
        {"with a 4-byte start code", Cat({kSc, MakeSps(19, 14)}), 0, 320, 240},
        {"3-byte start code", Cat({{0, 0, 1}, MakeSps(19, 14)}), -1, 7, 7},
        {"not an SPS", {0x68, 0xCE, 0x38, 0x80}, -2, 7, 7},
        {"32 leading zeros", zeros, -1, 7, 7},
        {"absurd width", MakeSps(100000, 14), -1, 7, 7},
        {"absurd height", MakeSps(19, 0xFFFFFFF0u), -1, 7, 7},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.sps.empty()) << c.name;
        // 7 is a marker no real size can equal: failing cases expect it back, so a failed parse
        // must leave both outputs untouched.
        int w = 7, h = 7;
        SPSParser parser(c.sps.data(), uint32_t(c.sps.size()));
        EXPECT_EQ(c.result, parser._parse_sps(&w, &h)) << c.name;
        EXPECT_EQ(c.width, w) << c.name;
        EXPECT_EQ(c.height, h) << c.name;
    }
}

}  // namespace
