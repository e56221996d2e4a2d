#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "media/codec/audiodecoder.h"

namespace {

// The players and hosts find the codec factories by their plain C names, spelt as they always were.
TEST(CodecExports, PlainNamesInSharedLibrary) {
    // Kept mapped after dlclose: the codecs' process-wide state stays reachable for the leak check,
    // now that the library can really be unloaded.
    void* so = dlopen(MORVEX_SO, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(so, nullptr) << dlerror();
    const char* names[] = {
        "GetAdtsFromDecInfo",   "GetAACConfigureFromAdts", "H264ConvMp4ToAnnexBByFrame",
        "CreateColorSpaceZoom", "DestoryColorSpaceZoom",   "CreateUniH264Decode",
        "DestroyUniH264Decode", "CreateH264DeCodec",       "DestoryH264DeCodec",
        "CreateUniH264Enecode", "DestroyUniH264Enecode",   "CreateFFCodec_uni",
        "DestoryFFCodec_uni",   "CreateH264Encode",        "DestroyH264Encode",
        "H264_Open_uni",        "H264_EncodeFrame_uni",    "H264_write_nalu_flv_uni",
        "H264_Close_uni",       "H264_ForceKey_uni",       "H264_GetAvgData_uni",
        "CreateUniAudioDecode", "DestroyUniAudioDecode",   "CreateAudioResample",
        "DestoryAudioResample", "CreateAudioEncode",       "DestroyAudioEncode"};
    for (const char* name : names) EXPECT_NE(dlsym(so, name), nullptr) << name;
    // A factory pair works through the library's own copy.
    using CreateFn = decltype(&CreateUniAudioDecode);
    using DestroyFn = decltype(&DestroyUniAudioDecode);
    auto create = reinterpret_cast<CreateFn>(dlsym(so, "CreateUniAudioDecode"));
    auto destroy = reinterpret_cast<DestroyFn>(dlsym(so, "DestroyUniAudioDecode"));
    if (create && destroy) {
        EXPECT_EQ(nullptr, create(2, 16000, 1));
        EXPECT_EQ(-1, destroy(nullptr));
        EXPECT_EQ(0, destroy(create(1, 16000, 1)));
    }
    dlclose(so);
}

}  // namespace
