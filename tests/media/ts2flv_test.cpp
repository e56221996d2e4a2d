/*
 * Sends the H.264 of a transport stream through the demultiplexer, into FLV packets and back to
 * start codes, then compares the NAL units one by one with those ffmpeg extracts from the same
 * file. ffmpeg copies the video without re-encoding, so the bytes must match exactly once the
 * deliberately dropped unit types are taken out of its list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "format_fixtures.h"
#include "media/h264convert.h"
#include "media/tsreader.h"

namespace {

constexpr uint8_t kNalSei = 6;
constexpr uint8_t kNalAud = 9;

std::vector<std::vector<uint8_t>> Nals(const std::vector<uint8_t>& annexB) {
    return mxtest::SplitAnnexB(annexB.data(), annexB.size());
}

// Demultiplexed units through the FLV form and back to start codes, as the HLS readers do.
TEST(TsToFlvToAnnexB, EqualsFfmpegApartFromDroppedUnits) {
    const std::string ts = mxtest::MainTs();
    const std::string ref =
        mxtest::Ffmpeg("fmt_main_annexb.h264", "-i " + ts +
                                                   " -map 0:v -c:v copy -bsf:v h264_mp4toannexb "
                                                   "-f h264 \"$OUT\"");
    ASSERT_FALSE(ref.empty());

    CTSReader reader;
    ASSERT_EQ(RV_OK, reader.Init(ts, 0, 1));
    // Both converters live across the loop because they carry state: toAnnexB gets the parameter
    // sets in a sequence header record and puts them in front of later key frames.
    CTs2FlvH264 toFlv;
    CFlv2TsH264 toAnnexB;
    std::vector<uint8_t> ours;
    int records = 0, frames = 0, twoSliceFrames = 0;
    bool sizeChecked = false;
    for (;;) {
        std::list<CSmartPointer<CTsTag>> units;
        const int rv = reader.mpegts_read_packet(units);
        for (const CSmartPointer<CTsTag>& u : units) {
            // NAL unit types have five bits, 0 to 31, so tags from 32 up are audio.
            if (u->m_tagType >= 32)
                continue;
            if (u->m_tagType == 7 && !sizeChecked) {
                const std::string sps = u->m_data->FlattenPackage();
                SPSParser parser(reinterpret_cast<const uint8_t*>(sps.data()),
                                 uint32_t(sps.size()));
                int w = 0, h = 0;
                EXPECT_EQ(0, parser._parse_sps(&w, &h));
                EXPECT_EQ(320, w);
                EXPECT_EQ(240, h);
                sizeChecked = true;
            }
            AVCPackageType kind = AVC_SEQUENCE_HEADER;
            // Reset for each unit, since a null packet afterwards is the sign that the unit
            // produced none.
            CDataPackage* packet = nullptr;
            toFlv.Transfer(u->m_tagType, *u->m_data, kind, packet);
            if (!packet)
                continue;
            uint8_t* out = nullptr;
            uint32_t outLen = 0;
            toAnnexB.TransferFlv(kind, *packet, out, outLen);
            // The packet is the caller's to destroy, also for a sequence header, so this comes
            // before the continue below.
            packet->DestroyPackage();
            if (kind == AVC_SEQUENCE_HEADER) {
                ++records;
                continue;
            }
            ASSERT_TRUE(out && outLen);
            ++frames;
            // Copied at once, before the next TransferFlv call.
            const std::vector<uint8_t> frame(out, out + outLen);
            // Types 1 and 5 are the slices of ordinary and IDR pictures.
            size_t slices = 0;
            for (const auto& nal : Nals(frame))
                slices += (nal[0] & 0x1F) == 1 || (nal[0] & 0x1F) == 5;
            twoSliceFrames += slices == 2;
            ours.insert(ours.end(), frame.begin(), frame.end());
        }
        // Tested after the units are handled, so units arriving together with a final result still
        // count.
        if (rv != 0)
            break;
    }
    EXPECT_TRUE(sizeChecked);
    EXPECT_GT(records, 0);
    EXPECT_EQ(frames, twoSliceFrames);  // every picture keeps both of its slices

    // Dropped on purpose: the access unit delimiters (by the demultiplexer) and the SEI units
    // (only slices and parameter sets become FLV packets). The parameter sets come back in
    // front of every key frame, where ffmpeg's stream repeats them too.
    std::vector<std::vector<uint8_t>> want;
    for (auto& nal : Nals(mxtest::ReadBytes(ref))) {
        const uint8_t type = nal[0] & 0x1F;
        if (type != kNalAud && type != kNalSei)
            want.push_back(std::move(nal));
    }
    const std::vector<std::vector<uint8_t>> got = Nals(ours);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(want[i] == got[i]) << "NAL unit " << i;
}

}  // namespace
