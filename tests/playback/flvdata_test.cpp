/*
 * Checks the playback records and the settings tables by round trips. Items and records are
 * filled, copied or encoded into a package, decoded again and compared field by field, with
 * package lengths spelled out so that a layout change fails here. The sample page and its comparer
 * serve the copy and the serialisation tests. The remaining tests cover the page timestamp index,
 * built from documents and page times, and the lookups for speed and audio format. No state passes
 * from one test to another.
 */
#include "playback/index/flvdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/buffer/datapackage.h"
#include "playback/engine/offlineplayer.h"

namespace {

// Gives each field it sets a recognisable value, so a dropped or swapped field shows up in
// ExpectSamePage. A field added to the page should be set here and compared there, or its loss in
// a copy goes unnoticed.
CPageDataInfo SamplePage() {
    CPageDataInfo page;
    page.m_dwID = 3;
    page.m_strInfo = "Title";
    page.m_strThumb = "t.jpg";
    page.m_dwHeight = 480;
    page.m_dwWidth = 640;
    page.m_strURL = "http://u";
    page.m_strAnimation = "<slide/>";
    page.m_bSpeedUp = 1;
    page.m_wStep = 4;
    return page;
}

void ExpectSamePage(const CPageDataInfo& a, const CPageDataInfo& b) {
    EXPECT_EQ(a.m_nDataType, b.m_nDataType);
    EXPECT_EQ(a.m_dwID, b.m_dwID);
    EXPECT_EQ(a.m_strInfo, b.m_strInfo);
    EXPECT_EQ(a.m_strThumb, b.m_strThumb);
    EXPECT_EQ(a.m_dwHeight, b.m_dwHeight);
    EXPECT_EQ(a.m_dwWidth, b.m_dwWidth);
    EXPECT_EQ(a.m_strURL, b.m_strURL);
    EXPECT_EQ(a.m_strAnimation, b.m_strAnimation);
    EXPECT_EQ(a.m_bSpeedUp, b.m_bSpeedUp);
    EXPECT_EQ(a.m_wStep, b.m_wStep);
}

TEST(FlvData, RecordsCopyItemsOfEveryKindDeeply) {
    CPageDataInfo page = SamplePage();
    CFlvData record(&page, 1500);
    EXPECT_EQ(record.m_type, kFlvTagData);
    EXPECT_EQ(record.m_wSource, kFlvSourceMain);
    record.SetPayload("page bytes");
    CFlvData copy(record);
    CFlvData assigned;
    assigned = copy;
    // The ASSERT on the dynamic type must come first: the static_cast below it is valid only if
    // the copy kept the derived page rather than slicing it to CDataInfo.
    for (CFlvData* r : {&record, &copy, &assigned}) {
        ASSERT_NE(dynamic_cast<CPageDataInfo*>(r->m_pDataInfo), nullptr);
        ExpectSamePage(*static_cast<CPageDataInfo*>(r->m_pDataInfo), page);
        EXPECT_EQ(r->GetPayload(), "page bytes");
        EXPECT_EQ(r->m_dwTimeStamp, 1500u);
    }
    // Equal contents are not enough: different pointers prove that the copy has its own item and
    // its own payload package.
    EXPECT_NE(copy.m_pDataInfo, record.m_pDataInfo);
    EXPECT_NE(copy.m_pData, record.m_pData);
    assigned = assigned;  // self-assignment keeps everything
    EXPECT_EQ(assigned.GetPayload(), "page bytes");

    CVideoDataInfo size(DATA_AS_START);
    size.m_dwWidth = 800;
    size.m_dwFrameRate = 5;
    CPhotoDataInfo photo;
    photo.m_wHeight = 9;
    CPageBlockDataInfo block;
    block.m_dwFileHandle = 77;
    CDocDataInfo doc;
    doc.m_wDocType = 6;
    // The copies belong to the caller, and the unique_ptrs delete them through the base type.
    std::unique_ptr<CDataInfo> c1(CopyDataInfo(&size)), c2(CopyDataInfo(&photo)),
        c3(CopyDataInfo(&block)), c4(CopyDataInfo(&doc));
    // Two fields in one check: 800 * 10 + 5 = 8005.
    EXPECT_EQ(dynamic_cast<CVideoDataInfo&>(*c1).m_dwWidth * 10 +
                  dynamic_cast<CVideoDataInfo&>(*c1).m_dwFrameRate,
              8005u);
    EXPECT_EQ(c1->m_nDataType, DATA_AS_START);
    EXPECT_EQ(dynamic_cast<CPhotoDataInfo&>(*c2).m_wHeight, 9);
    EXPECT_EQ(dynamic_cast<CPageBlockDataInfo&>(*c3).m_dwFileHandle, 77u);
    EXPECT_EQ(dynamic_cast<CDocDataInfo&>(*c4).m_wDocType, 6);
    EXPECT_EQ(CopyDataInfo(nullptr), nullptr);
}

TEST(FlvData, PackagesAreKeptOrDuplicated) {
    char bytes[] = "abcdef";
    // The package refers to the array in place, and DONT_DELETE leaves the stack memory alone. A
    // later write to bytes is therefore visible through wrap.
    CDataPackage wrap(6, bytes, CDataPackage::DONT_DELETE, 6);
    CFlvData dup(40, TagType(8), kFlvSourceSub, &wrap, true);
    bytes[0] = 'X';  // the duplicate owns its own copy of wrapped memory
    EXPECT_EQ(dup.GetPayload(), "abcdef");
    // With false the record keeps the package it is handed, so the test passes a fresh duplicate
    // and never releases it itself. That duplicate is made after the write above, hence the X.
    CFlvData kept(41, TAG_VIDEO_KEY, kFlvSourceMain, wrap.DuplicatePackage(), false);
    EXPECT_EQ(kept.GetPayload(), "Xbcdef");
    // Pins three tag values in one number: 201, 217 and 233, three decimal digits each.
    EXPECT_EQ(
        static_cast<uint32_t>(TAG_AVC_CONFIG) * 1000000 + TAG_VIDEO_KEY * 1000 + TAG_VIDEO_INTER,
        201217233u);
}

TEST(FlvData, SerialisedFormsKeepTheirLayout) {
    CPageDataInfo page = SamplePage();
    // Room for GetLength() bytes with nothing written yet; Encode has to fill it exactly, which
    // the length checks below confirm.
    CDataPackage out(page.GetLength(), nullptr, 0, 0);
    ASSERT_EQ(page.Encode(out), RV_OK);
    // 23 fixed bytes plus the title (5), the thumb name (5) and the animation (8) make 41.
    EXPECT_EQ(page.GetLength(), 23u + 5 + 5 + 8);
    EXPECT_EQ(out.GetPackageLength(), page.GetLength());
    CPageDataInfo back;
    ASSERT_EQ(back.Decode(out), RV_OK);
    CPageDataInfo expect = page;
    expect.m_strURL.clear();  // not part of the serialised form
    ExpectSamePage(back, expect);

    // A record keeps only the CDataInfo part of its item.
    CFlvData record(&page, 9);
    CDataPackage rec(record.GetLength(), nullptr, 0, 0);
    ASSERT_EQ(record.Encode(rec), RV_OK);
    EXPECT_EQ(rec.GetPackageLength(), 8u + 2 + 4 + 2 + 5);
    CFlvData read;
    ASSERT_EQ(read.Decode(rec), RV_OK);
    ASSERT_NE(read.m_pDataInfo, nullptr);
    // The page type does not survive a round trip, so code that reads decoded records must not
    // cast the item to CPageDataInfo.
    EXPECT_EQ(dynamic_cast<CPageDataInfo*>(read.m_pDataInfo), nullptr);
    EXPECT_EQ(read.m_pDataInfo->m_nDataType, DATA_PAGE);
    EXPECT_EQ(read.m_pDataInfo->m_dwID, 3u);
    EXPECT_EQ(read.m_pDataInfo->m_strInfo, "Title");

    CFlvData audio;
    audio.m_type = TagType(8);
    audio.m_dwTimeStamp = 77;
    audio.SetPayload("frame");
    CDataPackage a(audio.GetLength(), nullptr, 0, 0);
    ASSERT_EQ(audio.Encode(a), RV_OK);
    CFlvData audioBack;
    ASSERT_EQ(audioBack.Decode(a), RV_OK);
    EXPECT_EQ(audioBack.GetPayload(), "frame");
    EXPECT_EQ(audioBack.m_dwTimeStamp, 77u);

    CDocumentInfo doc(5, "Deck", 2);
    doc.AddPage(page);
    doc.AddPage(page);
    EXPECT_EQ(doc.m_wPageNum, 2);
    doc.m_pages[0].m_wStep = 99;  // two independent copies
    EXPECT_EQ(doc.m_pages[1].m_wStep, 4);
    CDataPackage d(doc.GetLength(), nullptr, 0, 0);
    ASSERT_EQ(doc.Encode(d), RV_OK);
    // 12 fixed bytes, 4 for the name and two pages of 41 give 98.
    EXPECT_EQ(d.GetPackageLength(), 12u + 4 + 2 * page.GetLength());
    CDocumentInfo docBack;
    ASSERT_EQ(docBack.Decode(d), RV_OK);
    EXPECT_EQ(docBack.m_wPageNum, 2);
    EXPECT_EQ(docBack.m_strName, "Deck");
    EXPECT_EQ(docBack.m_nType, 2);

    // A short package fails with 10009; a document stops at its first broken page.
    char junk[5] = {1, 0, 0, 0, 0};
    CDataPackage shortPkg(5, junk, CDataPackage::DONT_DELETE, 5);
    CDataInfo item;
    EXPECT_EQ(item.Decode(shortPkg), RV_ERROR_INVALID_OPERATION);
    CDataPackage room(doc.GetLength(), nullptr, 0, 0);
    ASSERT_EQ(doc.Encode(room), RV_OK);
    // Of the 98 bytes 95 remain: the first page is whole, the second lacks its last 3. Decode
    // still returns RV_OK, so only m_wPageNum tells that a page was lost.
    const std::string cut = room.FlattenPackage().substr(0, doc.GetLength() - 3);
    CDataPackage cutPkg(static_cast<uint32_t>(cut.size()), cut.data(), CDataPackage::DONT_DELETE,
                        static_cast<uint32_t>(cut.size()));
    CDocumentInfo partial;
    EXPECT_EQ(partial.Decode(cutPkg), RV_OK);
    EXPECT_EQ(partial.m_wPageNum, 1);
    // Too small a package to encode into: the stream fails.
    CDataPackage tiny(4, nullptr, 0, 0);
    EXPECT_EQ(page.Encode(tiny), RV_ERROR_INVALID_OPERATION);
}

TEST(FlvData, PageIndexFieldsAreTerminated) {
    // Allocated with new because FreeDocumentList releases it at the end. The 2000 character name
    // is over the limit and gets cut to 1023, while the title below fits exactly.
    CDocumentInfo* doc = new CDocumentInfo(7, std::string(2000, 'n'), 3);
    CPageDataInfo page;
    page.m_dwID = 2;
    page.m_strInfo = std::string(1023, 't');
    doc->AddPage(page);
    std::list<CDocumentInfo*> docs{doc};
    std::list<CPageTimeStampPair> pages(3);
    auto it = pages.begin();
    it->m_dwDocID = 7, it->m_dwPageID = 2, it->m_dwStart = 100;
    (++it)->m_dwDocID = 9;  // an unknown document gets no entry
    (++it)->m_dwDocID = 7, it->m_dwPageID = 5, it->m_dwStart = 300;
    CDocumentPageInfo* index = nullptr;
    uint32_t count = 0;
    BuildPageTimestampIndex(docs, pages, index, count);
    // Three pairs give two entries: document 9 is dropped, but page 5 of the known document 7
    // keeps its entry and time, with an empty title.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(strlen(index[0].m_szDocName), 1023u);
    EXPECT_EQ(strlen(index[0].m_pPages->m_szTitle), 1023u);
    EXPECT_EQ(index[0].m_nDocType, 3);
    EXPECT_EQ(index[0].m_nPageNum, 1);
    EXPECT_EQ(index[1].m_pPages->m_dwTimeStamp, 300u);
    EXPECT_STREQ(index[1].m_pPages->m_szTitle, "");
    FreePageTimestampIndex(index, count);
    EXPECT_EQ(index, nullptr);
    // One default pair that matches no document: the result is a null index and a zero count, not
    // an empty array.
    std::list<CPageTimeStampPair> none(1);
    BuildPageTimestampIndex(docs, none, index, count);
    EXPECT_EQ(index, nullptr);
    EXPECT_EQ(count, 0u);
    FreeDocumentList(docs);
}

TEST(PlayerSettings, SpeedsAndAudioFormats) {
    EXPECT_EQ(IOfflinePlayer::SpeedFactor(3), 1.75f);
    // Code 8 is the last one with a factor here; 9 yields 0. Exact comparison works because these
    // values have exact float forms.
    EXPECT_EQ(IOfflinePlayer::SpeedFactor(8), 4.0f);
    EXPECT_EQ(IOfflinePlayer::SpeedFactor(9), 0.0f);
    struct Case {
        // Codes 0 to 3 are mono and 4 to 7 stereo over the same four rates. Codes outside that
        // range, 8 and -1 here, fall back to the format of code 0.
        int type, channels, rate;
    } cases[] = {{0, 1, 16000}, {1, 1, 32000}, {2, 1, 44000}, {3, 1, 48000}, {4, 2, 16000},
                 {5, 2, 32000}, {6, 2, 44000}, {7, 2, 48000}, {8, 1, 16000}, {-1, 1, 16000}};
    for (const Case& c : cases) {
        AudioOutputFormat f = GetAudioOutputFormat(c.type);
        EXPECT_EQ(f.channels, c.channels) << c.type;
        EXPECT_EQ(f.rate, c.rate) << c.type;
    }
}

}  // namespace
