/*
 * Checks the audio decoders, the Speex encoder, the resampler and the level helpers against ffmpeg
 * output, round trips and values worked out by hand. Fixtures come from running ffmpeg; their
 * packets are read as a track, passed one by one to a decoder, and the samples it hands back are
 * gathered in one byte vector for the comparison. Codec objects come from a create function and go
 * back to its matching destroy function. The mixing gain is static in CodecUtil and outlives any
 * one object, so the test that mixes sets it before it relies on a result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/adtsheader.h"
#include "media/codec/audiodecoder.h"
#include "media/codec/audioencoder.h"
#include "media/codec/audioresample.h"
#include "media_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// `args` stands before `-i`, so ffmpeg applies it to the input: `-c:a libspeex` passed here
// chooses the decoder, not an encoder. The result is headerless 16-bit little-endian samples,
// ready to compare with a decoder's own output.
Bytes FfmpegPcm(const std::string& name, const std::string& input, const std::string& args) {
    return mxtest::ReadBytes(mxtest::MakeFixture(
        name,
        "ffmpeg -nostdin -loglevel error " + args + " -i " + input + " -vn -f s16le \"$OUT\""));
}

// Three Speex frames go in each packet. At 16 kHz a 20 ms frame is 320 samples or 640 bytes, which
// is where the 1920 bytes per packet in SpeexDecode come from.
std::string SpeexFlv() {
    return mxtest::MakeFixture(
        "codec_speex.flv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=600:sample_rate=16000 -t 3 "
        "-c:a libspeex -frames_per_packet 3 -ar 16000 -ac 1 -f flv \"$OUT\"");
}

// Decodes every AAC packet of the fixture behind the ADTS header built from its config.
Bytes DecodeAac(IUniAudioDecoder* dec, const mxtest::MediaTrack& audio) {
    Bytes pcm;
    for (const mxtest::MediaPacket& p : audio.packets) {
        // Room for the 7-byte ADTS header, then the raw frame. The header must be built anew for
        // each packet because ADTS stores the frame's length in it.
        Bytes frame(7 + p.data.size());
        int hl = 7;
        // EXPECT and not ASSERT: the fatal gtest macros return without a value, which does not
        // compile in a function that returns Bytes.
        EXPECT_EQ(1, GetAdtsFromDecInfo(frame.data(), &hl, audio.extradata.data(),
                                        int(audio.extradata.size()), unsigned(p.data.size())));
        memcpy(&frame[7], p.data.data(), p.data.size());
        // Set to null for each packet, so a call that gives no samples adds nothing to pcm instead
        // of adding the previous packet's samples twice.
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        uint16_t volume = 0;
        dec->Decode(frame.data(), int32_t(frame.size()), out, outLen, volume);
        if (out)
            pcm.insert(pcm.end(), out, out + outLen);
    }
    return pcm;
}

// Signal-to-noise ratio in dB over `n` 16-bit values, where a stereo pair counts as two. Equal
// inputs would divide by zero, so they give 200. An error of 1 against a reference of 1000
// throughout gives 10 * log10(1000000) = 60 dB, the limit the AAC test asks for.
double SnrDb(const int16_t* ref, const int16_t* got, size_t n) {
    double sig = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        sig += double(ref[i]) * ref[i];
        const double d = double(ref[i]) - got[i];
        noise += d * d;
    }
    return noise == 0 ? 200.0 : 10 * std::log10(sig / noise);
}

TEST(AacDecode, SnrAgainstFfmpeg) {
    const std::string flv = mxtest::BaselineFlv();
    mxtest::MediaTrack audio;
    ASSERT_TRUE(mxtest::ReadTrack(flv, AVMEDIA_TYPE_AUDIO, audio));
    ASSERT_EQ(5u, audio.extradata.size());
    const Bytes ref = FfmpegPcm("codec_base320.s16", flv, "");
    IUniAudioDecoder* dec = CreateUniAudioDecode(0, 44100, 2);
    EXPECT_EQ(0, dec->GetDecodeType());
    const Bytes pcm = DecodeAac(dec, audio);
    EXPECT_EQ(0, DestroyUniAudioDecode(dec));
    // The lengths below are unsigned and have up to 4096 values taken off, so a nearly empty pcm
    // would wrap round to a huge count. This bound leaves more than 50000 values.
    ASSERT_GT(pcm.size(), 100000u);
    // FAAD2 and ffmpeg differ by one frame of delay: take the best of the shifts.
    const int16_t* r = reinterpret_cast<const int16_t*>(ref.data());
    const int16_t* g = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t rn = ref.size() / 2, gn = pcm.size() / 2;
    double best = -1e9;
    // A negative shift drops the start of ffmpeg's samples, a positive one the start of the
    // decoder's. With -2048, r0 is 2048 and g0 is 0. Shifts are even, so left is still compared
    // with left.
    for (long shift : {-2048L, 0L, 2048L}) {  // 1024 stereo samples
        const size_t r0 = shift < 0 ? size_t(-shift) : 0, g0 = shift > 0 ? size_t(shift) : 0;
        // The last 2048 values of the shorter overlap are left out as well, so a difference in the
        // final 1024 stereo samples does not lower the result.
        const size_t n = std::min(rn - r0, gn - g0) - 2048;
        best = std::max(best, SnrDb(r + r0, g + g0, n));
    }
    EXPECT_GE(best, 60.0);
    RecordProperty("aac_snr_db", std::to_string(best));

    // Through the resampler to 16 kHz mono: the length follows the rate ratio.
    IUniAudioDecoder* mono = CreateUniAudioDecode(0, 16000, 1);
    const Bytes small = DecodeAac(mono, audio);
    DestroyUniAudioDecode(mono);
    // Half the bytes for one channel instead of two, then the rate ratio. One second of 44.1 kHz
    // stereo is 176400 bytes, so 88200 * 16000 / 44100 = 32000 bytes are expected, give or take
    // one percent.
    const double expected = double(pcm.size()) / 2 * 16000 / 44100;
    EXPECT_NEAR(double(small.size()), expected, 0.01 * expected);
}

TEST(AacDecode, FailedStartTriesAgain) {
    IUniAudioDecoder* dec = CreateUniAudioDecode(0, 44100, 2);
    Bytes junk(64, 0x00);  // an ADTS header of the SSR profile, which FAAD2 cannot start on
    const uint8_t ssr[7] = {0xFF, 0xF1, 0x90, 0x80, 0x08, 0x1F, 0xFC};
    memcpy(junk.data(), ssr, 7);
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    uint16_t volume = 0;
    EXPECT_EQ(RV_ERROR_FAILURE,
              dec->Decode(junk.data(), int32_t(junk.size()), out, outLen, volume));
    EXPECT_EQ(nullptr, out);
    // Good packets now go to the same decoder, which shows that a failed start is not remembered.
    // Several are used because an AAC decoder may give no samples for its first frame.
    mxtest::MediaTrack audio;
    ASSERT_TRUE(mxtest::ReadTrack(mxtest::BaselineFlv(), AVMEDIA_TYPE_AUDIO, audio));
    audio.packets.resize(4);
    EXPECT_FALSE(DecodeAac(dec, audio).empty());
    DestroyUniAudioDecode(dec);
}

TEST(SpeexDecode, IdenticalToFfmpeg) {
    const std::string flv = SpeexFlv();
    mxtest::MediaTrack audio;
    ASSERT_TRUE(mxtest::ReadTrack(flv, AVMEDIA_TYPE_AUDIO, audio));
    // ffmpeg is told to decode with libspeex, which makes a byte-for-byte comparison possible at
    // the end; the AAC test, with two different decoders, can only ask for a close match.
    const Bytes ref = FfmpegPcm("codec_speex.s16", flv, "-c:a libspeex");
    IUniAudioDecoder* dec = CreateUniAudioDecode(1, 16000, 1);
    EXPECT_EQ(1, dec->GetDecodeType());
    Bytes pcm;
    for (const mxtest::MediaPacket& p : audio.packets) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        uint16_t volume = 0;
        ASSERT_EQ(RV_OK, dec->Decode(p.data.data(), int32_t(p.data.size()), out, outLen, volume));
        ASSERT_EQ(1920u, outLen) << "three 20 ms frames";
        EXPECT_GT(volume, 0);
        pcm.insert(pcm.end(), out, out + outLen);
    }
    // A packet cut to 9 bytes must be refused. It comes after the loop, so whatever it does to the
    // decoder's state cannot change the samples already gathered in pcm.
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    uint16_t volume = 0;
    EXPECT_EQ(RV_ERROR_FAILURE, dec->Decode(audio.packets[0].data.data(), 9, out, outLen, volume));
    DestroyUniAudioDecode(dec);
    ASSERT_EQ(ref.size(), pcm.size());
    EXPECT_TRUE(ref == pcm);
}

// Our encoder's packets decode back; a packet of many frames grows the decoder's buffer.
TEST(SpeexCodec, EncodeDecodeRoundTrip) {
    AudioEncoder* enc = CreateAudioEncode(0, 16000);
    ASSERT_NE(nullptr, enc);
    EXPECT_STREQ("speex", enc->GetEncodeType());
    // Kind 0 is Speex; the factory answers a kind it does not have with null.
    EXPECT_EQ(nullptr, CreateAudioEncode(1, 16000));
    const int frames = 10;
    // Ten frames of 320 samples, 200 ms in all. A 500 Hz tone has a period of 32 samples at 16
    // kHz, so the 3200 samples hold exactly 100 periods.
    std::vector<int16_t> tone(320 * frames);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(8000 * std::sin(2 * M_PI * 500 * double(i) / 16000));
    const uint8_t* pcm = reinterpret_cast<const uint8_t*>(tone.data());
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    // The input must be whole 640-byte frames: 1000 bytes is one frame and 360 bytes over, and is
    // refused without touching `out`. A null input of a valid length is refused too.
    EXPECT_EQ(RV_ERROR_INVALID_ARG, enc->EncodeFrame(pcm, 1000, out, outLen));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(RV_ERROR_INVALID_ARG, enc->EncodeFrame(nullptr, 640, out, outLen));
    IUniAudioDecoder* dec = CreateUniAudioDecode(1, 16000, 1);
    struct Case {
        uint32_t bytes;
    };
    // Two frames first, then ten, on one decoder: the order matters, since the second packet must
    // decode to more bytes than the first one needed.
    for (const Case c : {Case{1280}, Case{uint32_t(tone.size() * 2)}}) {
        ASSERT_EQ(RV_OK, enc->EncodeFrame(pcm, c.bytes, out, outLen));
        ASSERT_GT(outLen, 10u);
        // Copied, so the packet does not depend on how long the encoder leaves its output in
        // place.
        const Bytes packet(out, out + outLen);
        uint8_t* dout = nullptr;
        uint32_t dlen = 0;
        uint16_t volume = 0;
        ASSERT_EQ(RV_OK, dec->Decode(packet.data(), int32_t(packet.size()), dout, dlen, volume));
        EXPECT_EQ(c.bytes, dlen);
        // Speex is lossy and the peak comes back only roughly. The level is a coarse step that
        // begins at 6000 (see the table in AudioLevels), so a small change of the peak does not
        // move it.
        EXPECT_EQ(50, volume) << "a peak near 8000";
    }
    // Ten seconds is the most one packet gives.
    std::vector<int16_t> longTone(320 * 600);
    // The tone ends on a whole period, so repeating it leaves no jump at the joins.
    for (size_t i = 0; i < longTone.size(); ++i) longTone[i] = tone[i % tone.size()];
    ASSERT_EQ(RV_OK, enc->EncodeFrame(reinterpret_cast<const uint8_t*>(longTone.data()),
                                      uint32_t(longTone.size() * 2), out, outLen));
    const Bytes longPacket(out, out + outLen);
    uint8_t* dout = nullptr;
    uint32_t dlen = 0;
    uint16_t volume = 0;
    ASSERT_EQ(RV_OK,
              dec->Decode(longPacket.data(), int32_t(longPacket.size()), dout, dlen, volume));
    EXPECT_EQ(500u * 640, dlen);
    DestroyUniAudioDecode(dec);
    DestroyAudioEncode(enc);
    DestroyAudioEncode(nullptr);
    // An encoder of another kind is left to its owner (this one lives on the stack).
    struct COther : AudioEncoder {
        RvResult EncodeFrame(const uint8_t*, uint32_t, uint8_t*&, uint32_t&) override {
            return RV_OK;
        }
        const char* GetEncodeType() override { return "aac"; }
    } other;
    // Deleting an object on the stack would be undefined behaviour, so the destroy function has to
    // tell its own encoders from others before it frees anything.
    DestroyAudioEncode(&other);
}

TEST(AudioResample, LengthsAndPassThrough) {
    std::vector<int16_t> in(44100 * 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(1000 * std::sin(double(i) / 7));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in.data());
    // One second is 176400 bytes, exactly ten chunks of 17640, so the loop below does not read
    // past the end of `in`.
    const int32_t chunk = 4410 * 4;  // 100 ms of stereo
    IAudioResample* r = CreateAudioResample();
    uint8_t* out = nullptr;
    int32_t outLen = 0;
    EXPECT_EQ(RV_ERROR_FAILURE, r->ReSample(bytes, chunk, out, outLen)) << "no Init, no output";
    // Init takes the output format first (channels, bits, rate), then the input format. A channel
    // count of -1 is refused, and the same object can still be set up properly afterwards.
    EXPECT_EQ(RV_ERROR_FAILURE, r->Init(1, 16, 16000, -1, 16, 44100));
    ASSERT_EQ(RV_OK, r->Init(1, 16, 16000, 2, 16, 44100));
    int64_t total = 0;
    for (int32_t pos = 0; pos < int32_t(in.size() * 2); pos += chunk) {
        ASSERT_EQ(RV_OK, r->ReSample(bytes + pos, chunk, out, outLen));
        total += outLen;
    }
    // 16000 mono samples are 32000 bytes. The tolerance of 64 bytes is 32 samples, or 2 ms.
    EXPECT_NEAR(double(total), 16000 * 2, 64)
        << "one second at 16 kHz mono, less the filter's delay";
    EXPECT_EQ(RV_ERROR_FAILURE, r->ReSample(bytes, 0, out, outLen));
    ASSERT_EQ(RV_OK, r->Init(2, 16, 44100, 2, 16, 44100));
    ASSERT_EQ(RV_OK, r->ReSample(bytes, chunk, out, outLen));
    ASSERT_EQ(chunk, outLen);
    EXPECT_EQ(0, memcmp(out, bytes, size_t(chunk))) << "equal formats pass through";
    EXPECT_EQ(0, DestoryAudioResample(r));
    // There is no decoder of kind 2, so the factory gives null. Destroying null reports -1, where
    // a real decoder gives 0.
    EXPECT_EQ(nullptr, CreateUniAudioDecode(2, 16000, 1));
    EXPECT_EQ(-1, DestroyUniAudioDecode(nullptr));
}

TEST(AudioLevels, Tables) {
    struct Case {
        int16_t peak;
        uint16_t level;   // GetVolumeLevel
        uint16_t energy;  // CalcFrameEnergy, 16 bits
    };
    // The pairs 999/1000, 5999/6000 and 21999/22000 stand on both sides of a step. Negative peaks
    // count by magnitude, including -32768, whose absolute value does not fit in 16 bits.
    const Case cases[] = {{0, 0, 0},      {999, 0, 0},    {1000, 10, 1},  {5999, 40, 4},
                          {6000, 50, 5},  {-6000, 50, 5}, {21999, 80, 8}, {22000, 90, 9},
                          {32767, 90, 9}, {-32768, 90, 9}};
    for (const Case& c : cases) {
        // The neighbours are far below 1000, so the peak alone decides the level, and it is not
        // the first sample.
        const int16_t frame[4] = {3, c.peak, -2, 1};
        EXPECT_EQ(c.level, CDecodeUtil::GetVolumeLevel(frame, 4)) << c.peak;
        EXPECT_EQ(c.level, CodecUtil::GetVolumeLevel(frame, 4)) << c.peak;
        EXPECT_EQ(c.energy,
                  CodecUtil::CalcFrameEnergy(reinterpret_cast<const uint8_t*>(frame), 8, 16))
            << c.peak;
        // Longer frames are scanned eight samples at a time, then one by one: the peak counts
        // wherever it lies.
        for (int at : {0, 7, 8, 15, 16, 31, 32, 36}) {
            int16_t longer[37];
            // Filler of both signs, at most 36 in size, which alone would give level 0.
            for (int k = 0; k < 37; ++k) longer[k] = int16_t(k % 2 ? -k : k);
            longer[at] = c.peak;
            EXPECT_EQ(c.level, CDecodeUtil::GetVolumeLevel(longer, 37)) << c.peak << " at " << at;
        }
    }
    EXPECT_EQ(0, CDecodeUtil::GetVolumeLevel(nullptr, 4));
    const int16_t one[1] = {5000};
    EXPECT_EQ(0, CDecodeUtil::GetVolumeLevel(one, 0));
    const uint8_t eight[4] = {100, 0x9C, 0, 0};  // 100 and -100: sqrt(20000) / 20 = 7
    EXPECT_EQ(7, CodecUtil::CalcFrameEnergy(eight, 4, 8));
    // A sample width of 12 bits is not supported and gives 0, as does a null frame.
    EXPECT_EQ(0, CodecUtil::CalcFrameEnergy(eight, 4, 12));
    EXPECT_EQ(0, CodecUtil::CalcFrameEnergy(nullptr, 4, 16));
}

TEST(AudioLevels, MixGain) {
    CodecUtil util;
    // The gain is static and may hold a value left by earlier mixing, so it has to be set before
    // the expected numbers mean anything.
    CodecUtil::SetMixGain(1.0);
    const int16_t a[2] = {30000, 1000};
    const int16_t b[2] = {30000, 1000};
    const uint8_t* m = util.AudioMix(reinterpret_cast<const uint8_t*>(a),
                                     reinterpret_cast<const uint8_t*>(b), 4, 16);
    ASSERT_NE(nullptr, m);
    int16_t out[2];
    memcpy(out, m, 4);
    EXPECT_EQ(32767, out[0]);
    // 30000 + 30000 = 60000 is clipped to 32767 and the gain drops to 32767 / 60000, about 0.546.
    // After each sample it regains 1/32 of its distance to 1, so the second sample is mixed at
    // about 0.560: 2000 * 0.560 gives 1120 after truncation.
    double gain = 32767.0 / 60000;
    gain += (1.0 - gain) * 0.03125;
    EXPECT_EQ(int16_t(2000 * gain), out[1]);
    // The recovery after the second sample is kept in the static gain, ready for the next buffer.
    gain += (1.0 - gain) * 0.03125;
    EXPECT_DOUBLE_EQ(gain, CodecUtil::MixGain());
    CodecUtil::SetMixGain(1.0);
    const uint8_t a8[2] = {200, 10};
    const uint8_t b8[2] = {100, 20};
    m = util.AudioMix(a8, b8, 2, 8);
    // Eight-bit sums wrap modulo 256 and do not saturate here: 200 + 100 + 128 = 428 becomes 172,
    // while 10 + 20 + 128 = 158 fits.
    EXPECT_EQ(uint8_t(200 + 100 + 128), m[0]);
    EXPECT_EQ(uint8_t(10 + 20 + 128), m[1]);
    EXPECT_EQ(nullptr, util.AudioMix(a8, b8, 2, 12));
}

TEST(AudioLevels, AppendBuffer) {
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    int len = 0, size = 0;
    // The arguments are the buffer, its capacity, the bytes used, the new data and its length,
    // then the new used length and capacity. A new buffer gets 100 bytes of slack: 0 + 5 + 100 =
    // 105.
    uint8_t* buf = CDecodeUtil::AppendBuffer(nullptr, 0, 0, bytes, 5, len, size);
    EXPECT_EQ(5, len);
    EXPECT_EQ(105, size);
    uint8_t* same = CDecodeUtil::AppendBuffer(buf, size, len, bytes, 5, len, size);
    EXPECT_EQ(buf, same);
    EXPECT_EQ(10, len);
    EXPECT_EQ(105, size);
    // The capacity is understated as 12 to force growth, since 10 + 5 does not fit. The new buffer
    // has 15 + 100 = 115 bytes. The old one is not freed by the call, so the caller releases both.
    uint8_t* big = CDecodeUtil::AppendBuffer(buf, 12, 10, bytes, 5, len, size);
    EXPECT_NE(buf, big);
    EXPECT_EQ(15, len);
    EXPECT_EQ(115, size);
    EXPECT_EQ(0, memcmp(big + 10, bytes, 5));
    CDecodeUtil::ReleaseBuffer(buf);
    CDecodeUtil::ReleaseBuffer(big);
}

}  // namespace
