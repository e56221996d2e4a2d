/*
 * Checks the three kinds of file that the factory makes behind one interface: a plain one, a
 * buffered one and one that reads from memory. Most tests write or read through the interface and
 * then compare positions, byte counts and result codes, which differ between the kinds for the
 * same misuse. What has really reached the disk is judged from outside the object, by reading the
 * path through a separate stream. Locks are judged from a forked process. Failures are provoked
 * with a missing directory, refused seeks and /dev/full, and the logged text is captured where it
 * matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "base/file/ucbufferfile.h"
#include "base/file/ucfilesimple.h"
#include "support/peer.h"

namespace {

// Opens the file afresh, so it sees only bytes already handed to the system and not those still
// held in a write buffer.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The fixed seed gives the same bytes on each run, and as they take any value, zeros included,
// text handling of the data would show up.
std::string RandomText(size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

CSmartPointer<IUCFile> Make(UC_FILE_TYPE type) {
    return CSmartPointer<IUCFile>(CUCFileFactory::CreateUCFile(type));
}

TEST(CUCFileFactory, MakesEachKind) {
    EXPECT_NE(dynamic_cast<CUCFileSimple*>(Make(UC_FILE_SIMPLE).Get()), nullptr);
    EXPECT_NE(dynamic_cast<CUCBufferFile*>(Make(UC_FILE_BUFFER).Get()), nullptr);
    EXPECT_NE(dynamic_cast<CUCFileMemory*>(Make(UC_FILE_MEMORY).Get()), nullptr);
    EXPECT_EQ(CUCFileFactory::CreateUCFile(static_cast<UC_FILE_TYPE>(3)), nullptr);
}

TEST(CUCFileSimple, OpenStatesAndClosedResults) {
    std::string path = mxtest::TempDir("ucsimple") + "/f";
    auto f = Make(UC_FILE_SIMPLE);
    testing::internal::CaptureStderr();
    // The parent directory does not exist, so the open must fail. The name is remembered all the
    // same.
    EXPECT_EQ(f->fopen(path + ".missing/x", "rb"), RV_ERROR_OPEN_FAILED);
    EXPECT_EQ(f->GetFileName(), path + ".missing/x");
    EXPECT_EQ(f->fseek(0, SEEK_SET), RV_ERROR_WRONG_STATUS);
    EXPECT_EQ(f->fflush(), RV_ERROR_WRONG_STATUS);
    EXPECT_EQ(f->fwrite("x", 1), 0u);
    char c;
    EXPECT_EQ(f->fread(&c, 1), 0u);
    // With no file open the position is 4294967295, not -1, so a test for a negative value would
    // miss it.
    EXPECT_EQ(f->ftell(), 0xFFFFFFFFll);
    EXPECT_EQ(f->fEof(), 1);
    EXPECT_EQ(f->Lock(1, 0), RV_ERROR_INVALID_ARG);
    ASSERT_EQ(f->fopen(path, "w+b"), RV_OK);
    EXPECT_EQ(f->fopen(path, "w+b"), RV_ERROR_ALREADY_INITIALIZED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("WARN: CUCFileSimple::fopen,file=" + path + ".missing/x,flag=rb,err=No such file"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("Assert failed: m_fp\n"), std::string::npos);
    EXPECT_NE(err.find("Assert failed: !m_fp\n"), std::string::npos);

    EXPECT_EQ(f->fwrite(std::string("hello")), 5u);
    EXPECT_EQ(f->fseek(1, SEEK_SET), RV_OK);
    char buf[8] = {};
    // Of the 5 bytes, 4 remain after position 1. The short read sets the end-of-file state, and
    // the zeroed buffer supplies the terminator for the string comparison.
    EXPECT_EQ(f->fread(buf, 8), 4u);
    EXPECT_STREQ(buf, "ello");
    EXPECT_EQ(f->fEof(), 1);
    // A refused seek answers 0 and leaves the position where it was.
    EXPECT_EQ(f->fseek(-10, SEEK_SET), RV_OK);
    EXPECT_EQ(f->ftell(), 5);
    // Positions beyond 4 GiB are kept whole.
    const int64_t far = 5ll << 30;
    // 5 << 30 is 5368709120, which would come back as 1073741824 if cut to 32 bits. Seeking past
    // the end is allowed and does not grow the file.
    EXPECT_EQ(f->fseek(far, SEEK_SET), RV_OK);
    EXPECT_EQ(f->ftell(), far);
    EXPECT_EQ(f->fclose(), RV_OK);
}

TEST(CUCBufferFile, ReadAheadAndSeekBack) {
    std::string path = mxtest::TempDir("ucbufread") + "/f";
    std::string content = RandomText(100000);
    std::ofstream(path, std::ios::binary) << content;
    auto f = Make(UC_FILE_BUFFER);
    ASSERT_EQ(f->fopen(path, "rb"), RV_OK);
    char buf[16];
    EXPECT_EQ(f->fread(buf, 10), 10u);
    // The object has read ahead by now, so the position must be the caller's 10 and not that of
    // the underlying file. One step back then lands on byte 9.
    EXPECT_EQ(f->ftell(), 10);
    EXPECT_EQ(f->fseek(-1, SEEK_CUR), RV_OK);
    EXPECT_EQ(f->fread(buf, 1), 1u);
    EXPECT_EQ(buf[0], content[9]);
    EXPECT_EQ(f->fseek(-3, SEEK_END), RV_OK);
    EXPECT_EQ(f->ftell(), 99997);
    EXPECT_EQ(f->fEof(), 0);

    // Reads across the refill boundary and to the end.
    EXPECT_EQ(f->fseek(0, SEEK_SET), RV_OK);
    std::string all(content.size() + 10, '\0');
    size_t got = 0;
    // 7001 does not divide the buffer size, so reads straddle a refill: 14 full reads give 98014
    // bytes, the next 1986, and then 0 ends the loop. The ten spare bytes keep the index valid for
    // that last call.
    for (unsigned long n; (n = f->fread(&all[got], 7001)) > 0;) got += n;
    all.resize(got);
    EXPECT_EQ(all, content);
    EXPECT_EQ(f->fEof(), 1);
    EXPECT_EQ(f->fread(buf, 0), 0u);

    testing::internal::CaptureStderr();
    // Unlike the plain file, the buffered one reports a refused seek. Its code for a second open
    // differs too.
    EXPECT_EQ(f->fseek(-1, SEEK_SET), RV_ERROR_FAILURE);
    EXPECT_EQ(f->fopen(path, "rb"), RV_ERROR_WRONG_STATUS);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("INFO: CUCBufferFile::fseek, offset=-1, errrason=Invalid argument this=0x"),
              std::string::npos)
        << err;
    const int64_t far = 5ll << 30;
    EXPECT_EQ(f->fseek(far, SEEK_SET), RV_OK);
    EXPECT_EQ(f->ftell(), far);
}

TEST(CUCBufferFile, WriteOutPoints) {
    std::string dir = mxtest::TempDir("ucbufwrite");
    const std::string text = RandomText(70000);
    // Each case holds 100 bytes in the buffer, performs one action and states how many bytes must
    // be on disk afterwards. In the last, 100 + 65436 fills the 65536-byte buffer exactly, which
    // alone must write it out.
    struct Case {
        const char* name;
        std::function<void(IUCFile&)> act;
        size_t onDisk;
    } cases[] = {
        {"held", [](IUCFile&) {}, 0},
        {"fflush", [](IUCFile& f) { EXPECT_EQ(f.fflush(), RV_OK); }, 100},
        {"fseek", [](IUCFile& f) { EXPECT_EQ(f.fseek(0, SEEK_END), RV_OK); }, 100},
        {"fclose", [](IUCFile& f) { EXPECT_EQ(f.fclose(), RV_OK); }, 100},
        {"full buffer", [&](IUCFile& f) { EXPECT_EQ(f.fwrite(text.data() + 100, 65436), 65436u); },
         65536},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/" + c.name;
        auto f = Make(UC_FILE_BUFFER);
        ASSERT_EQ(f->fopen(path, "wb"), RV_OK);
        EXPECT_EQ(f->fwrite(text.data(), 100), 100u);
        EXPECT_EQ(f->ftell(), 100);
        c.act(*f.Get());
        // Read while the object is still open, so a write-out at its destruction cannot hide a
        // missing one.
        EXPECT_EQ(ReadFile(path), text.substr(0, c.onDisk)) << c.name;
    }
}

TEST(CUCBufferFile, FailedWriteOutIsReported) {
    auto f = Make(UC_FILE_BUFFER);
    // Linux fails each write to this device with "no space left", while opening it works. The
    // first 100 bytes are accepted because they only go into the buffer.
    ASSERT_EQ(f->fopen("/dev/full", "wb"), RV_OK);
    EXPECT_EQ(f->fwrite(std::string(100, 'x')), 100u);
    EXPECT_EQ(f->fflush(), RV_ERROR_FAILURE);
    // The buffer cannot be written out, so only what fits in it is taken.
    std::string big(70000, 'y');
    // The failed flush kept the 100 bytes, leaving room for 65436. The short count is how the
    // caller learns of the failure.
    EXPECT_EQ(f->fwrite(big.data(), big.size()), 65536u - 100u);
    EXPECT_EQ(f->fclose(), RV_ERROR_FAILURE);

    auto s = Make(UC_FILE_SIMPLE);
    ASSERT_EQ(s->fopen("/dev/full", "wb"), RV_OK);
    s->fwrite("abc", 3);
    EXPECT_EQ(s->fflush(), RV_OK);  // the plain file leaves failures to the byte counts
}

TEST(CUCBufferFile, BufferSizeBounds) {
    CUCBufferFile f;
    // Requests are clamped to 1024 through 65536. The negative one must end at the lower bound,
    // not wrap to a huge unsigned size.
    const std::pair<int, uint32_t> cases[] = {
        {100, 1024}, {1000000, 65536}, {4096, 4096}, {-5, 1024}};
    for (const auto& c : cases) {
        f.SetBufferSize(c.first);
        EXPECT_EQ(f.GetBufferSize(), c.second);
    }
}

TEST(CUCFileMemory, ReadOnlyContent) {
    auto f = Make(UC_FILE_MEMORY);
    EXPECT_EQ(f->fopen("0123456789", "wb"), RV_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(f->fopen("0123456789", "a"), RV_ERROR_NOT_IMPLEMENTED);
    testing::internal::CaptureStderr();
    EXPECT_EQ(f->fopen("0123456789", ""), RV_ERROR_INVALID_ARG);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Assert failed: !flag.empty()"),
              std::string::npos);
    // For this kind the first argument is the content itself, not a path, which is why the file
    // name stays empty.
    ASSERT_EQ(f->fopen("0123456789", "rb"), RV_OK);
    char buf[32];
    EXPECT_EQ(f->fread(buf, 20), 10u);
    EXPECT_EQ(f->fread(buf, 20), 0u);
    EXPECT_EQ(f->fEof(), 1);
    EXPECT_EQ(f->fseek(0, SEEK_END), RV_OK);
    EXPECT_EQ(f->ftell(), 10);
    EXPECT_EQ(f->fseek(0, 3), RV_ERROR_INVALID_ARG);
    // From the end at 10, four back is 6, so the next two bytes are "67".
    EXPECT_EQ(f->fseek(-4, SEEK_CUR), RV_OK);
    EXPECT_EQ(f->fread(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "67");
    EXPECT_EQ(f->fseek(-5, SEEK_SET), RV_OK);
    EXPECT_EQ(f->fread(buf, 2), 0u);  // before the start: nothing outside the content
    EXPECT_EQ(f->fwrite("x", 1), RV_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(f->GetFileName(), "");
}

// Whether another process could take a write lock on the file right now.
bool OtherProcessCanLock(const std::string& path) {
    // A process does not conflict with its own fcntl locks, so the attempt has to come from a
    // child.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        // Start and length of zero cover the file from its beginning to its end, however long it
        // grows.
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // The child leaves at once, without running the test program's exit handlers or flushing
        // its copied output. Its lock, if it got one, goes with it.
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(CUCFileSimple, WholeFileLockAgainstAnotherProcess) {
    std::string path = mxtest::TempDir("uclock") + "/f";
    std::ofstream(path) << "data";
    for (UC_FILE_TYPE type : {UC_FILE_SIMPLE, UC_FILE_BUFFER}) {
        auto f = Make(type);
        // Opened for reading and writing, because an exclusive fcntl lock needs a writable
        // descriptor.
        ASSERT_EQ(f->fopen(path, "r+b"), RV_OK);
        EXPECT_TRUE(OtherProcessCanLock(path));
        EXPECT_EQ(f->Lock(1, 1), RV_OK);
        EXPECT_FALSE(OtherProcessCanLock(path));
        // Lock(0, 0) releases what Lock(1, 1) took. The probes before, during and after show that
        // the change comes from these calls alone.
        EXPECT_EQ(f->Lock(0, 0), RV_OK);
        EXPECT_TRUE(OtherProcessCanLock(path));
    }
}

}  // namespace
