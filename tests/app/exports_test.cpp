/*
 * Reads the symbol tables of two shared libraries with nm and readelf and decides by plain
 * substring search which names show and which do not. The last step asks the loader for one C
 * symbol of the engine library already mapped into this process.
 */
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace {

// The host-facing classes are in the library's dynamic symbols; its helpers and the libraries
// it is built on are not, and libmorvex.so does not depend on them.
TEST(AppExports, HostFacingClassesAndNothingOfTheEngineBelow) {
    const std::string symbols =
        mxtest::ShellOutput(std::string("nm -DC --defined-only '") + MORVEX_APP_SO + "'");
    const char* wanted[] = {
        "mx::RunLoop::main()",
        "mx::RunLoop::post(",
        "mx::SerialQueue::add(",
        "mx::HttpClient::start(",
        "mx::HttpClient::fetch(",
        "mx::AppDirs::documents",
        "mx::UserDefaults::standard()",
        "mx::App::willTerminate()",
        "mx::Json::parse(",
        "mx::toInt64(",
        "XmlPharse::pharseXml(",
        "XMLElement::attribute(",
        "VodDataBase::shareMyDdataBase()",
        "VodManage::shareManage()",
        "VodManage::deleteItem(",
        "VodEvnManage::shareManage()",
        "VodEvnManage::setVodEvn(",
    };
    for (const char* name : wanted) EXPECT_NE(std::string::npos, symbols.find(name)) << name;
    // The leading blank pins a C name to the start of nm's name column, so the same letters inside
    // a longer C++ name do not count.
    for (const char* hidden : {" curl_", " sqlite3_", " XML_Parse", " json_object_", "Transfer::"})
        EXPECT_EQ(std::string::npos, symbols.find(hidden)) << hidden;

    const std::string engineNeeds =
        mxtest::ShellOutput(std::string("readelf -d '") + MORVEX_SO + "' | grep NEEDED");
    for (const char* lib :
         {"libcurl", "libsqlite3", "libexpat", "libjson-c", "libcairo", "libopenal", "libEGL"})
        EXPECT_EQ(std::string::npos, engineNeeds.find(lib)) << lib;

    // RTLD_NOLOAD returns a handle just when the library is already loaded, so null means this
    // process does not carry it. The handle still counts as a reference, which dlclose gives back.
    void* so = dlopen(MORVEX_SO, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, so);
    EXPECT_NE(nullptr, dlsym(so, "WriteLogLine"));
    dlclose(so);
}

}  // namespace
